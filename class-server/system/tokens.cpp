/*
 * Cuts 32-bit random draws into bytes, lowest first, until there are enough: 6 bytes take two
 * draws, two bytes unused.
 */
#include "tokens.h"

#include <cstdint>

#include "class-set/core/plan.h"
#include "class-set/core/text.h"

std::string RandomToken(std::size_t bytes)
{
    std::string raw;
    while (raw.size() < bytes) {
        const std::uint32_t value = SystemRandom();
        for (int i = 0; i < 4 && raw.size() < bytes; ++i) {
            raw += static_cast<char>((value >> (8 * i)) & 0xFFU);
        }
    }
    return HexOf(raw);
}
