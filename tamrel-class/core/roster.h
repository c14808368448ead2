// A class list: the students' names and, where the list has them, their ids.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "csv.h"

struct Student {
    std::string name;
    std::string id;  // empty where the list has no id column

    bool operator==(const Student&) const = default;
};

// Where a file cannot be used: the message names the file and the line.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Header names to use instead of the usual ones; empty means look for them.
struct RosterColumns {
    std::string name;
    std::string id;
};

// The usual header names, compared without regard to case.
extern const std::vector<std::string_view> NAME_HEADERS;
extern const std::vector<std::string_view> ID_HEADERS;

// `bytes` is the file as read; `label` names it in messages.
std::vector<Student> ReadRoster(std::string_view bytes, const std::string& label,
                                const RosterColumns& columns);

// A header position among `header`, by any of `names` (case folded); -1 if none.
int FindColumn(const std::vector<std::string>& header, const std::vector<std::string_view>& names);

// What the tables that teachers and this tool save have in common: the
// file's text decoded and parsed, the separator guessed unless given; a
// fault is an InputError that names `label` and the line.
std::vector<CsvRow> ReadCsvFile(std::string_view bytes, const std::string& label,
                                std::optional<char> separator = std::nullopt);

// "LABEL:LINE: ", how a message names a place in a file.
std::string FilePlace(const std::string& label, int line);

// The message for a row whose fields are not as many as the header's.
std::string FieldCountFault(const std::string& label, const CsvRow& row, std::size_t headerFields);

// "a, b, c": header names as a message lists them.
std::string JoinNames(const std::vector<std::string_view>& names);
