#include "csv.h"

#include <algorithm>

#include "text.h"

namespace {

// What makes a spreadsheet read a cell as a formula, and what stops it.
constexpr std::string_view FORMULA_STARTS = "=+-@\t\r";
constexpr char FORMULA_GUARD = '\'';

// A value that starts with guards before a formula start gets one more, so
// that taking one off gives back exactly what was written.
bool NeedsGuard(std::string_view value)
{
    const std::size_t first = value.find_first_not_of(FORMULA_GUARD);
    return first != std::string_view::npos && FORMULA_STARTS.find(value[first]) != std::string_view::npos;
}

bool AllEmpty(const std::vector<std::string>& fields)
{
    return std::all_of(fields.begin(), fields.end(), [](const std::string& field) { return field.empty(); });
}

// Spreadsheets' own formats, told by their first bytes: a zip archive with
// the workbook's xl/ folder, or the compound file of Excel 97-2003.
const char* WorkbookKind(std::string_view bytes)
{
    if (bytes.starts_with("PK\x03\x04") && bytes.find("xl/") != std::string_view::npos) {
        return ".xlsx";
    }
    if (bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        return ".xls";
    }
    return nullptr;
}

}  // namespace

std::vector<CsvRow> ParseCsv(std::string_view text, char separator)
{
    std::vector<CsvRow> rows;
    CsvRow row{1, {}};
    std::string field;
    int line = 1;
    bool quoted = false;
    bool fieldStarted = false;
    auto endRow = [&](int nextLine) {
        row.fields.push_back(std::move(field));
        field.clear();
        if (!AllEmpty(row.fields)) {
            rows.push_back(std::move(row));
        }
        row = CsvRow{nextLine, {}};
        fieldStarted = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                line += c == '\n' ? 1 : 0;
                field += c;
            }
        } else if (c == '"' && !fieldStarted) {
            quoted = true;
            fieldStarted = true;
        } else if (c == separator) {
            row.fields.push_back(std::move(field));
            field.clear();
            fieldStarted = false;
        } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            i += c == '\r' ? 1 : 0;
            ++line;
            endRow(line);
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    if (quoted) {
        throw CsvError(row.line, Text::QuoteNotClosed);
    }
    if (fieldStarted || !row.fields.empty()) {
        endRow(line);
    }
    return rows;
}

char GuessCsvSeparator(std::string_view text)
{
    int commas = 0;
    int semicolons = 0;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == '\n' || c == '\r')) {
            break;
        } else if (!quoted) {
            commas += c == ',' ? 1 : 0;
            semicolons += c == ';' ? 1 : 0;
        }
    }
    return semicolons > commas ? ';' : ',';
}

std::string FilePlace(const std::string& label, int line)
{
    return label + ":" + std::to_string(line) + ": ";
}

Notice FieldCountFault(const std::string& label, const CsvRow& row, std::size_t headerFields)
{
    return {FilePlace(label, row.line),
            Text::FieldCount,
            {std::to_string(row.fields.size()), std::to_string(headerFields)}};
}

std::string JoinNames(const std::vector<std::string_view>& names)
{
    std::string joined;
    for (const std::string_view name : names) {
        joined += joined.empty() ? "" : ", ";
        joined += name;
    }
    return joined;
}

std::vector<CsvRow> ReadCsvFile(std::string_view bytes, const std::string& label,
                                std::optional<char> separator)
{
    if (const char* workbook = WorkbookKind(bytes)) {
        throw InputError(label + ": ", Text::SpreadsheetNotCsv, {workbook});
    }
    const std::string text = DecodeSpreadsheetText(bytes);
    try {
        return ParseCsv(text, separator ? *separator : GuessCsvSeparator(text));
    } catch (const CsvError& error) {
        throw InputError(FilePlace(label, error.line), error.text);
    }
}

int FindColumn(const std::vector<std::string>& header, const std::vector<std::string_view>& names)
{
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string field = FoldCase(TrimSpaces(header[i]));
        if (std::any_of(names.begin(), names.end(),
                        [&](std::string_view name) { return field == FoldCase(name); })) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string CsvField(std::string_view value)
{
    std::string guarded = NeedsGuard(value) ? FORMULA_GUARD + std::string(value) : std::string(value);
    if (guarded.find_first_of(",\"\r\n") == std::string::npos) {
        return guarded;
    }
    std::string out = "\"";
    for (const char c : guarded) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + '"';
}

std::string UnguardedCsvField(std::string_view field)
{
    if (field.starts_with(FORMULA_GUARD) && NeedsGuard(field)) {
        field.remove_prefix(1);
    }
    return std::string(field);
}

std::string CsvLine(const std::vector<std::string>& fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            line += ',';
        }
        line += CsvField(fields[i]);
    }
    return line + '\n';
}
