// The hashes and the random bytes, implemented by the platform (OpenSSL,
// or Windows CNG): below the plan of the variants and the class set alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

std::string Sha256Hex(std::string_view bytes);
// HMAC-SHA-256 of `message` under `key`: 32 bytes.
std::string HmacSha256(std::string_view key, std::string_view message);
// `count` bytes from the system's cryptographic random source.
std::string SystemRandomBytes(std::size_t count);
