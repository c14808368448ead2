// The server's random tokens (cookies, stored files' names): below the
// server and the reports alike.
#pragma once

#include <cstddef>
#include <string>

// `bytes` from the system's random source, in hexadecimal.
std::string RandomToken(std::size_t bytes);
