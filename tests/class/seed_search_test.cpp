// A student who knows their number, password and mask (their program
// gives them away) searches the 32-bit seeds for the one their set was
// made from, to learn every classmate's password. Each search here looks
// for two sets at once: one made as an attacker would have it, which the
// search must find, and one made without --seed, of which it must predict
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "class-set/core/class_set.h"
#include "class-set/core/plan.h"

namespace {

constexpr int CLASS_SIZE = 30;
constexpr std::uint64_t ALL_SEEDS = std::uint64_t{1} << 32U;
// The seeds of the new generator searched: what takes seconds on two cores
// (a seed costs a SHA-256 and an HMAC-SHA-256: about 1.1 million a second
// a core, so that all 2^32 would take half an hour on two).
constexpr std::uint64_t NEW_SEEDS = std::uint64_t{1} << 23U;
constexpr std::uint64_t CHUNK = std::uint64_t{1} << 16U;

// The generator of the versions before the set's secret, as the attacker
// keeps it: a 64-bit linear congruential generator from the seed, the
// passwords drawn one after the other, a repeat drawn again.
class OldSetRandom {
public:
    explicit OldSetRandom(std::uint64_t seed)
        : state_(seed)
    {
    }

    int Below(int bound)
    {
        state_ = (state_ * 6364136223846793005ULL + 1442695040888963407ULL) & 0x7FFFFFFFFFFFFFFFULL;
        return static_cast<int>((state_ >> 31U) % static_cast<std::uint64_t>(bound));
    }

private:
    std::uint64_t state_;
};

std::vector<Variant> OldPlan(std::uint64_t seed, int count)
{
    OldSetRandom random(seed);
    std::set<std::string> taken;
    std::vector<Variant> variants;
    for (int n = 1; n <= count; ++n) {
        std::string password;
        do {
            password.clear();
            for (int i = 0; i < 5; ++i) {
                password += PASSWORD_ALPHABET[static_cast<std::size_t>(
                    random.Below(static_cast<int>(PASSWORD_ALPHABET.size())))];
            }
        } while (!taken.insert(password).second);
        const int mask = random.Below(255) + 1;
        variants.push_back({VariantNumber(n, count), password, mask, {}, {}, {}, {}});
    }
    return variants;
}

// The seeds below `end` that `match` takes, searched on every hardware
// thread, a chunk at a time.
template <class Match>
std::vector<std::uint32_t> SearchSeeds(std::uint64_t end, const Match& match)
{
    std::atomic<std::uint64_t> next{0};
    std::mutex mutex;
    std::vector<std::uint32_t> found;
    const auto search = [&] {
        for (std::uint64_t from = next.fetch_add(CHUNK); from < end; from = next.fetch_add(CHUNK)) {
            for (std::uint64_t seed = from; seed < std::min(end, from + CHUNK); ++seed) {
                if (match(static_cast<std::uint32_t>(seed))) {
                    const std::scoped_lock lock(mutex);
                    found.push_back(static_cast<std::uint32_t>(seed));
                }
            }
        }
    };
    std::vector<std::jthread> threads(std::max(1U, std::thread::hardware_concurrency()));
    std::generate(threads.begin(), threads.end(), [&] { return std::jthread(search); });
    threads.clear();
    return found;
}

// Which students of `set` other than the first the plan of a seed predicts.
int Predicted(const std::vector<Variant>& set, const std::vector<Variant>& plan)
{
    int predicted = 0;
    for (std::size_t i = 1; i < set.size(); ++i) {
        predicted += plan[i].password == set[i].password ? 1 : 0;
    }
    return predicted;
}

struct Attack {
    // cppcheck-suppress unusedStructMember ; the test's name, which INSTANTIATE_TEST_SUITE_P reads
    const char* name;
    const char* generator;
    std::vector<Variant> (*planOfSeed)(std::uint32_t seed);
    // The seeds whose first student may have one of the passwords.
    std::vector<std::uint32_t> (*search)(const std::vector<std::string>& passwords);
    std::uint64_t seeds;
};

std::vector<Variant> OldPlanOf(std::uint32_t seed)
{
    return OldPlan(seed, CLASS_SIZE);
}

std::vector<Variant> NewPlanOf(std::uint32_t seed)
{
    return PlanVariants(SecretOfSeed(seed), CLASS_SIZE);
}

// The first letter rules out all but one seed in 57: the rest of the
// first password is drawn for that one only.
std::vector<std::uint32_t> SearchOld(const std::vector<std::string>& passwords)
{
    const auto alphabet = static_cast<int>(PASSWORD_ALPHABET.size());
    std::vector<std::vector<int>> letters(passwords.size());
    std::transform(passwords.begin(), passwords.end(), letters.begin(), [](const std::string& password) {
        std::vector<int> these(password.size());
        std::transform(password.begin(), password.end(), these.begin(),
                       [](char c) { return static_cast<int>(PASSWORD_ALPHABET.find(c)); });
        return these;
    });
    return SearchSeeds(ALL_SEEDS, [&](std::uint32_t seed) {
        for (const std::vector<int>& these : letters) {
            OldSetRandom random(seed);
            std::size_t i = 0;
            while (i < these.size() && random.Below(alphabet) == these[i]) {
                ++i;
            }
            if (i == these.size()) {
                return true;
            }
        }
        return false;
    });
}

std::vector<std::uint32_t> SearchNew(const std::vector<std::string>& passwords)
{
    const std::set<std::string> wanted(passwords.begin(), passwords.end());
    const auto none = [](const std::string&) { return false; };
    return SearchSeeds(NEW_SEEDS, [&](std::uint32_t seed) {
        return wanted.contains(DrawVariant(SecretOfSeed(seed), 1, none).password);
    });
}

class SeedSearch : public testing::TestWithParam<Attack> { };

TEST_P(SeedSearch, FindsASeededSetAndNothingOfASetMadeWithoutASeed)
{
    const Attack& attack = GetParam();
    const auto seeded = static_cast<std::uint32_t>(SystemRandom() % attack.seeds);
    const std::vector<Variant> weak = attack.planOfSeed(seeded);
    const std::vector<Variant> strong = PlanVariants(FreshSecret(), CLASS_SIZE);

    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::uint32_t> candidates = attack.search({weak[0].password, strong[0].password});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::cout << attack.generator << ": " << attack.seeds << " seeds in " << took.count() << " s on "
              << std::thread::hardware_concurrency() << " threads, "
              << static_cast<double>(attack.seeds) / took.count() << " a second; " << candidates.size()
              << " candidates\n";

    bool weakFound = false;
    int strongCandidates = 0;
    for (const std::uint32_t seed : candidates) {
        const std::vector<Variant> plan = attack.planOfSeed(seed);
        if (plan[0].password == weak[0].password && plan[0].mask == weak[0].mask &&
            Predicted(weak, plan) == CLASS_SIZE - 1) {
            weakFound = true;
        }
        if (plan[0].password == strong[0].password) {
            ++strongCandidates;
            EXPECT_EQ(Predicted(strong, plan), 0) << "seed " << seed << " predicts a classmate";
        }
    }
    EXPECT_TRUE(weakFound) << "the search missed seed " << seeded << " of the " << attack.generator;
    std::cout << strongCandidates << " seeds give the first student of the set made without a seed"
              << " its password; none predicts another\n";
}

INSTANTIATE_TEST_SUITE_P(Generators, SeedSearch,
                         testing::Values(Attack{"OldGeneratorEvery32BitSeed",
                                                "old generator, every 32-bit seed", OldPlanOf, SearchOld,
                                                ALL_SEEDS},
                                         Attack{"NewGeneratorBounded", "new generator, 32-bit seeds from 0",
                                                NewPlanOf, SearchNew, NEW_SEEDS}),
                         [](const testing::TestParamInfo<Attack>& tested) { return tested.param.name; });

}  // namespace
