#include "plan.h"

#include <mutex>
#include <random>
#include <set>

namespace {

// A 64-bit linear congruential generator, fixed here (rather than a library
// distribution, whose results may differ between standard libraries) so
// that a seed means the same set everywhere, also the sets made before.
class SetRandom {
public:
    explicit SetRandom(std::uint64_t seed)
        : state_(seed)
    {
    }

    int Below(int bound)
    {
        state_ = (state_ * 6364136223846793005ULL + 1442695040888963407ULL) & 0x7FFFFFFFFFFFFFFFULL;
        return static_cast<int>((state_ >> 31) % static_cast<std::uint64_t>(bound));
    }

private:
    std::uint64_t state_;
};

}  // namespace

std::uint32_t SystemRandom()
{
    static std::random_device random;
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    return random();
}

std::string VariantNumber(int n, int count)
{
    const std::size_t width = std::max<std::size_t>(2, std::to_string(count).size());
    std::string number = std::to_string(n);
    return std::string(width > number.size() ? width - number.size() : 0, '0') + number;
}

std::string DrawString(std::string_view alphabet, std::size_t length, std::uint32_t (*draw)())
{
    // Rejection keeps every character equally likely.
    const auto size = static_cast<std::uint32_t>(alphabet.size());
    const std::uint32_t limit = UINT32_MAX - UINT32_MAX % size;
    std::string text;
    while (text.size() < length) {
        const std::uint32_t value = draw();
        if (value < limit) {
            text += alphabet[value % size];
        }
    }
    return text;
}

std::string MakeAccessCode(std::uint32_t (*draw)())
{
    return DrawString(ACCESS_CODE_ALPHABET, static_cast<std::size_t>(ACCESS_CODE_LENGTH), draw);
}

std::string NormalizedCode(std::string_view typed)
{
    std::string code;
    for (const char c : typed) {
        if (c != ' ' && c != '-' && c != '\t') {
            code += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
    }
    return code;
}

std::vector<Variant> PlanVariants(std::uint64_t seed, int count)
{
    SetRandom random(seed);
    std::set<std::string> taken;
    std::vector<Variant> variants;
    for (int n = 1; n <= count; ++n) {
        std::string password;
        do {
            password.clear();
            for (int i = 0; i < 5; ++i) {
                password +=
                    PASSWORD_ALPHABET[static_cast<std::size_t>(random.Below(PASSWORD_ALPHABET.size()))];
            }
        } while (!taken.insert(password).second);
        const int mask = random.Below(255) + 1;
        variants.push_back({VariantNumber(n, count), password, mask, {}, {}, {}, {}});
    }
    return variants;
}

std::string CodeForPrint(std::string_view code)
{
    std::string out;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (i > 0 && i % 3 == 0) {
            out += ' ';
        }
        out += code[i];
    }
    return out;
}
