// The passwords and masks of a class set, each a function of the set's
// secret and the student's number, so that knowing some students' tells
// nothing of another's, and the same secret gives the same set on any
// machine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Letters and digits that are easy to type and to tell apart: no 0/O, 1/l/I.
inline constexpr std::string_view PASSWORD_ALPHABET =
    "23456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
inline constexpr int MAX_VARIANTS = 9999;
inline constexpr std::uint64_t MAX_SEED = 999'999'999'999'999'999;  // 18 digits

struct Variant {
    std::string number;  // the folder name: 01, 02 ... with as many digits as the count needs
    std::string password;
    int mask = 0;
    std::string student;  // empty for a set made from a count
    std::string id;
    std::string code;  // the student's access code to the class server
    std::string email;  // where the class list has one
};

// A set's secret: 256 bits, as 64 lowercase hexadecimal digits.
inline constexpr std::size_t SECRET_DIGITS = 64;
// Drawn from the system's random source.
std::string FreshSecret();
// What --seed stands for: a secret that anyone who knows the seed, or
// searches the seeds, has.
std::string SecretOfSeed(std::uint64_t seed);
bool IsSecret(std::string_view text);

struct VariantDraw {
    std::string password;
    int mask = 0;
};

// Student `number`'s password and mask, from a stream of HMAC-SHA-256
// blocks of the secret and the number; a password that `taken` holds is
// drawn again from the same stream.
VariantDraw DrawVariant(std::string_view secret, int number,
                        const std::function<bool(const std::string&)>& taken);

// `count` variants, numbered from 1, with distinct passwords.
std::vector<Variant> PlanVariants(std::string_view secret, int count);

// A uniformly random 32-bit number from the system's random source, for
// secrets, seeds and names that must not collide; safe from any thread.
std::uint32_t SystemRandom();

// Access codes are secrets, so they come from the system's random source,
// not from the seed. They are copied from paper: capitals and digits that
// do not look alike, nine of them (44 bits). `draw` gives uniformly random
// 32-bit numbers.
inline constexpr std::string_view ACCESS_CODE_ALPHABET = "23456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr int ACCESS_CODE_LENGTH = 9;
std::string MakeAccessCode(std::uint32_t (*draw)());
// `length` characters of `alphabet`, each equally likely, from `draw`.
std::string DrawString(std::string_view alphabet, std::size_t length, std::uint32_t (*draw)());
// A code as typed, in any case, with spaces or hyphens between groups, made
// comparable with the one in the key.
std::string NormalizedCode(std::string_view typed);
// An access code as printed, in groups of three ("ABC DEF GHJ").
std::string CodeForPrint(std::string_view code);

// Two digits at least, more where the count needs them.
std::string VariantNumber(int n, int count);
