// The server's two clocks.
#pragma once

#include <chrono>
#include <cstdint>

// Seconds since 1970, as the database and the pages keep time.
inline std::int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A steady clock in milliseconds, for the request rates.
inline std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
