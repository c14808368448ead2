// The reports' zip read back by three readers, each as strict as it gets:
// libzip checking every local header against the directory, unzip -t
// reading every byte against its CRC, and Python's zipfile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

struct ZipListed {
    std::string name;
    std::uint64_t size = 0;
    std::string bytes;  // where read
};

// What libzip finds in the file, each entry under `readUnder` bytes read
// whole and its CRC compared; empty where it refuses any of it.
std::vector<ZipListed> ListedByLibzip(const std::filesystem::path& zip, std::uint64_t readUnder);
// The same of a zip in memory, every entry read.
std::vector<ZipListed> ListedByLibzip(const std::string& zip);
// Whether unzip -t finds no error, and what it says.
std::pair<bool, std::string> TestedByUnzip(const std::filesystem::path& zip);
// Whether Python's zipfile reads it, each entry a line "name size offset"
// (those under a megabyte read and their CRCs compared).
std::pair<bool, std::string> ListedByPython(const std::filesystem::path& zip);
