// Writing a class set: a folder per variant with its Tamrel1.exe, and the
// answer key. The set is written beside the target and moved into place
// only when complete.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "key.h"

struct SetRequest {
    std::filesystem::path target;
    bool force = false;
    std::string_view program;  // the checked template
    const struct StampLayout* layout = nullptr;
};

// Returns the key's rows; throws InputError (refused, nothing changed) or
// std::filesystem::filesystem_error.
std::vector<KeyRow> MakeClassSet(const SetRequest& request, const std::vector<Variant>& variants);

// Paths and UTF-8 text, the same on every platform.
std::string PathText(const std::filesystem::path& path);
std::filesystem::path PathFromText(std::string_view utf8);

bool HoldsClassSet(const std::filesystem::path& folder);

// Implemented by the platform (OpenSSL, or Windows CNG).
std::string Sha256Hex(std::string_view bytes);

std::string ReadWholeFile(const std::filesystem::path& path);

// Writes to a temporary file in the same folder, then renames it over `path`.
void WriteWholeFile(const std::filesystem::path& path, std::string_view bytes, bool ownerOnly = false);
