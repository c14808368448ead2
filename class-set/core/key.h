// The answer key, answers.csv: one row per variant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plan.h"

struct KeyRow {
    Variant variant;
    std::string sha256;
};

// The columns in their order; scripts and people read the first four.
inline constexpr const char* KEY_COLUMNS[] = {"number",  "password", "mask", "sha256",
                                              "student", "id",       "code", "email"};

// The key as CSV, with a byte-order mark.
std::string FormatKey(const std::vector<KeyRow>& rows);

// InputError names `label` and the line where the key is not one of ours;
// keys of older versions, without the last columns, are read too.
std::vector<KeyRow> ReadKey(std::string_view bytes, const std::string& label);
