#include "csv.h"

#include <algorithm>

#include "text.h"

namespace {

// What makes a spreadsheet read a cell as a formula, and what stops it.
constexpr std::string_view FORMULA_STARTS = "=+-@\t\r";
constexpr char FORMULA_GUARD = '\'';
// Where a reader may start a cell within a field: after a separator that
// some reader splits at, or a line break that a naive one ends a row at.
constexpr std::string_view CELL_BREAKS = ",;\t\r\n";
// What may stand before a formula start and still leave a formula: guards
// already there, and the quotes and spaces that a reader may drop.
constexpr std::string_view BEFORE_START = "'\" ";
// A field with one of these is quoted: a reader that splits at ',' or ';'
// or a tab takes it whole.
constexpr std::string_view QUOTED = ",;\t\"\r\n";

// A cell starting `piece` needs a guard where a formula start follows any
// guards, quotes and spaces; one that already has guards gets one more, so
// that taking one off gives back exactly what was written.
bool NeedsGuard(std::string_view piece)
{
    const std::size_t first = piece.find_first_not_of(BEFORE_START);
    return first != std::string_view::npos && FORMULA_STARTS.find(piece[first]) != std::string_view::npos;
}

bool StartsCell(std::string_view value, std::size_t at)
{
    return at == 0 || CELL_BREAKS.find(value[at - 1]) != std::string_view::npos;
}

// The value with a guard before each cell that a reader, splitting at any
// of the breaks, would take for a formula.
std::string Guarded(std::string_view value)
{
    std::string guarded;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (StartsCell(value, i) && NeedsGuard(value.substr(i))) {
            guarded += FORMULA_GUARD;
        }
        guarded += value[i];
    }
    return guarded;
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
    int tabs = 0;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == '\n' || c == '\r')) {
            break;
        } else if (!quoted) {
            commas += c == ',' ? 1 : 0;
            semicolons += c == ';' ? 1 : 0;
            tabs += c == '\t' ? 1 : 0;
        }
    }
    if (tabs > commas && tabs > semicolons) {
        return '\t';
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
    std::string guarded = Guarded(value);
    if (guarded.find_first_of(QUOTED) == std::string::npos) {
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

bool LooksLikeFormula(std::string_view value)
{
    return Guarded(value).size() != value.size();
}

// The guards that Guarded added are those before a cell's formula start;
// a file of an older tool, guarded only at the field's start, reads the same.
std::string UnguardedCsvField(std::string_view field)
{
    std::string value;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (!(field[i] == FORMULA_GUARD && StartsCell(field, i) && NeedsGuard(field.substr(i)))) {
            value += field[i];
        }
    }
    return value;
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
