// Comma-separated values as spreadsheets save them: quoted fields may hold
// the separator, quotes (doubled) and line breaks; CR LF or LF ends a row.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "text.h"
#include "texts.h"

struct CsvRow {
    int line;  // where the row starts, counting from 1
    std::vector<std::string> fields;
};

struct CsvError : std::runtime_error {
    CsvError(int where, Text fault)
        : std::runtime_error(std::string(TextOf(fault, Language::English)))
        , line(where)
        , text(fault)
    {
    }
    int line;
    Text text;
};

// Rows whose fields are all empty (blank lines, or ";;;" that a spreadsheet
// writes for an empty row) are left out.
std::vector<CsvRow> ParseCsv(std::string_view text, char separator);

// A tab where the first line has more tabs than commas and semicolons
// outside quotes (Excel's «Текст Юникод»); else ';' where it has more
// semicolons than commas (what a spreadsheet saves in a Russian locale),
// ',' otherwise.
char GuessCsvSeparator(std::string_view text);

// Where a file cannot be used: the message names the file and the line,
// and is said in the reader's language; what() is the English.
struct InputError : SaidError {
    using SaidError::SaidError;
    InputError(std::string place, TextRef text, std::vector<std::string> arguments = {})
        : SaidError(Notice{std::move(place), text, std::move(arguments)})
    {
    }
};

// What the tables that teachers and this tool save have in common: the
// file's text decoded and parsed, the separator guessed unless given; a
// fault is an InputError that names `label` and the line. A workbook saved
// as .xlsx or .xls instead of CSV is named as such.
std::vector<CsvRow> ReadCsvFile(std::string_view bytes, const std::string& label,
                                std::optional<char> separator = std::nullopt);

// "LABEL:LINE: ", how a message names a place in a file.
std::string FilePlace(const std::string& label, int line);

// The message for a row whose fields are not as many as the header's.
Notice FieldCountFault(const std::string& label, const CsvRow& row, std::size_t headerFields);

// A header position among `header`, by any of `names` (case folded); -1 if none.
int FindColumn(const std::vector<std::string>& header, const std::vector<std::string_view>& names);

// "a, b, c": header names as a message lists them.
std::string JoinNames(const std::vector<std::string_view>& names);

// The field as it must be written: quoted when it holds a comma, a
// semicolon, a tab, a quote or a line break; with a ' before every cell that
// a spreadsheet would take for a formula, whatever it splits at (',', ';', a
// tab or a line break, heeding quotes or not): one that starts with =, +, -,
// @, a tab or a CR, after any 's, quotes and spaces.
std::string CsvField(std::string_view value);

// Whether CsvField puts a guard into the value: a course platform would
// not match it with the value that the list had.
bool LooksLikeFormula(std::string_view value);

// A field of a file that this tool wrote, with the 's that CsvField added
// taken off again.
std::string UnguardedCsvField(std::string_view field);
std::string CsvLine(const std::vector<std::string>& fields);
