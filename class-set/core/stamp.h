// Making a variant from a built Tamrel1.exe (the template) by writing its
// password codes and mask into a copy. Where they lie is recorded when the
// template is linked, in a file beside it (Tamrel1.stamp): the program itself
// carries no mark of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "csv.h"

struct StampLayout {
    std::string version;  // of the project that built the template
    std::string arch;  // x64 or x86
    std::size_t size = 0;
    std::string sha256;  // of the template, as built
    std::size_t codesOffset = 0;
    std::size_t maskOffset = 0;
    std::size_t checksumOffset = 0;  // the PE header's CheckSum, which covers the whole file
};

// Parses the layout file; InputError names `label` and the line.
StampLayout ReadStampLayout(std::string_view text, const std::string& label);

// Refuses (InputError naming `label`) a template that is not the one the
// layout was recorded for, of this tool's `version`, with the codes found
// exactly once at their place.
void CheckTemplate(std::string_view program, std::string_view sha256, const StampLayout& layout,
                   std::string_view version, const std::string& label);

// The PE image checksum of `program`, its own CheckSum field left out.
std::uint32_t PeChecksum(std::string_view program, std::size_t checksumOffset);

// A copy of the template with the codes of `password` (five bytes) and `mask`.
std::string StampProgram(std::string_view program, const StampLayout& layout, std::string_view password,
                         int mask);
