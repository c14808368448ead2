// Comma-separated values as spreadsheets save them: quoted fields may hold
// the separator, quotes (doubled) and line breaks; CR LF or LF ends a row.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct CsvRow {
    int line;  // where the row starts, counting from 1
    std::vector<std::string> fields;
};

struct CsvError : std::runtime_error {
    CsvError(int where, const std::string& what)
        : std::runtime_error(what)
        , line(where)
    {
    }
    int line;
};

// Rows whose fields are all empty (blank lines, or ";;;" that a spreadsheet
// writes for an empty row) are left out.
std::vector<CsvRow> ParseCsv(std::string_view text, char separator);

// ';' where the first line has more semicolons than commas outside quotes
// (what a spreadsheet saves in a Russian locale), ',' otherwise.
char GuessCsvSeparator(std::string_view text);

// The field as it must be written: quoted when it holds a comma, a quote or
// a line break.
std::string CsvField(std::string_view value);
std::string CsvLine(const std::vector<std::string>& fields);
