/*
 * Draws each variant's password and mask from a secret, and makes the secrets and access codes
 * themselves. PlanVariants calls DrawVariant for 1 to count, and each call reads its own
 * VariantStream, so the same secret and count give the same plan again. Fresh secrets come from
 * the system's random source, and the access codes from the draw function passed in.
 */
#include "plan.h"

#include <algorithm>
#include <numeric>
#include <set>

#include "hashing.h"
#include "text.h"

namespace {

// What a student's stream and a seed's secret are keyed with: another
// label, another use of the same secret.
constexpr std::string_view VARIANT_LABEL = "tamrel class set variant";
constexpr std::string_view SEED_LABEL = "tamrel class set seed ";
constexpr int PASSWORD_LENGTH = 5;
constexpr int MASKS = 255;  // 1..255

// The bytes of HMAC-SHA-256(secret, label, number, block) for the blocks
// 0, 1, ...; the number and the block are four bytes each, high first.
class VariantStream {
public:
    // Only a view of the secret is kept, so the caller's string must outlive the stream.
    VariantStream(std::string_view secret, int number)
        : secret_(secret)
        , number_(static_cast<std::uint32_t>(number))
    {
    }

    // Rejection keeps every value below `bound` equally likely.
    int Below(int bound)
    {
        // The largest multiple of `bound` that fits in 256, for bounds from 1 to 256. For 255 the
        // limit is 255, so byte 255 is drawn again; without that, 0 would come up twice as often
        // as the others.
        const int limit = 256 - 256 % bound;
        for (;;) {
            const int byte = Next();
            if (byte < limit) {
                return byte % bound;
            }
        }
    }

private:
    int Next()
    {
        // Also true on the first call, when the block is empty and at_ is 0, so nothing is
        // computed until a byte is wanted.
        if (at_ == block_.size()) {
            std::string message(VARIANT_LABEL);
            for (const std::uint32_t value : {number_, blocks_++}) {
                // Number 258 becomes the bytes 0, 0, 1, 2. The order is fixed by the shifts, not
                // by the machine, so every platform derives the same variants.
                for (int shift = 24; shift >= 0; shift -= 8) {
                    message += static_cast<char>(value >> static_cast<unsigned>(shift) & 0xFFU);
                }
            }
            block_ = HmacSha256(secret_, message);
            at_ = 0;
        }
        // Where char is signed, a byte above 127 would come out negative without this cast and
        // slip under the limit in Below.
        return static_cast<unsigned char>(block_[at_++]);
    }

    std::string_view secret_;
    std::uint32_t number_;
    std::uint32_t blocks_ = 0;
    std::string block_;
    std::size_t at_ = 0;
};

}  // namespace

std::string FreshSecret()
{
    return HexOf(SystemRandomBytes(SECRET_DIGITS / 2));
}

std::string SecretOfSeed(std::uint64_t seed)
{
    return Sha256Hex(std::string(SEED_LABEL) + std::to_string(seed));
}

bool IsSecret(std::string_view text)
{
    return text.size() == SECRET_DIGITS &&
        text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

VariantDraw DrawVariant(std::string_view secret, int number,
                        const std::function<bool(const std::string&)>& taken)
{
    VariantStream stream(secret, number);
    VariantDraw draw;
    // A taken password is replaced by reading further in the same stream, so the retry differs yet
    // stays repeatable. The mask is read after it and thus depends on how many tries were needed.
    // `taken` must accept some password, or this never ends.
    do {
        draw.password.clear();
        for (int i = 0; i < PASSWORD_LENGTH; ++i) {
            draw.password += PASSWORD_ALPHABET[static_cast<std::size_t>(
                stream.Below(static_cast<int>(PASSWORD_ALPHABET.size())))];
        }
    } while (taken(draw.password));
    draw.mask = stream.Below(MASKS) + 1;
    return draw;
}

std::uint32_t SystemRandom()
{
    const std::string bytes = SystemRandomBytes(sizeof(std::uint32_t));
    return std::accumulate(bytes.begin(), bytes.end(), std::uint32_t{0}, [](std::uint32_t value, char byte) {
        return value << 8U | static_cast<unsigned char>(byte);
    });
}

std::string VariantNumber(int n, int count)
{
    // At least two digits, more when the count needs them: 7 of 9 is "07", 7 of 120 is "007".
    const std::size_t width = std::max<std::size_t>(2, std::to_string(count).size());
    std::string number = std::to_string(n);
    // The sizes are unsigned, so a number wider than `width` would wrap to a huge count of zeros
    // without the test.
    return std::string(width > number.size() ? width - number.size() : 0, '0') + number;
}

std::string DrawString(std::string_view alphabet, std::size_t length, std::uint32_t (*draw)())
{
    // Rejection keeps every character equally likely.
    const auto size = static_cast<std::uint32_t>(alphabet.size());
    // A multiple of the alphabet's size, which must not be 0. For 10 characters the limit is
    // 4294967290, and the few values from there up are drawn again.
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
            // Only a to z are raised; other characters pass unchanged. "ab-1 2c" gives "AB12C",
            // and the spaces that CodeForPrint adds are dropped.
            code += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
    }
    return code;
}

std::vector<Variant> PlanVariants(std::string_view secret, int count)
{
    std::set<std::string> taken;
    std::vector<Variant> variants;
    for (int n = 1; n <= count; ++n) {
        // Each password is checked only against those of lower numbers, so a larger count leaves
        // the earlier passwords and masks as they were; only the zeros in front of the numbers may
        // change.
        VariantDraw draw =
            DrawVariant(secret, n, [&](const std::string& password) { return taken.contains(password); });
        // Copied into the set before the next line moves the string out of `draw`.
        taken.insert(draw.password);
        variants.push_back({VariantNumber(n, count), std::move(draw.password), draw.mask, {}, {}, {}, {}});
    }
    return variants;
}

std::string CodeForPrint(std::string_view code)
{
    std::string out;
    for (std::size_t i = 0; i < code.size(); ++i) {
        // A space goes before every third character but the first, so none trails: "ABCDEF" gives
        // "ABC DEF".
        if (i > 0 && i % 3 == 0) {
            out += ' ';
        }
        out += code[i];
    }
    return out;
}
