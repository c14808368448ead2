/*
 * Turns CSV text into rows, and fields back into CSV text. ParseCsv walks the text once as a small
 * state machine, building one field and one row at a time. It needs the separator beforehand,
 * which GuessCsvSeparator can pick from the first line. CsvLine writes commas only, quoting
 * through CsvField.
 */
#include "csv.h"

#include <algorithm>

namespace {

bool AllEmpty(const std::vector<std::string>& fields)
{
    return std::all_of(fields.begin(), fields.end(), [](const std::string& field) { return field.empty(); });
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
            // Must come before the closing-quote test, or the first of two doubled quotes would
            // end the field.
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
            // Only a quote that starts a field opens quoting; the one in 5"x stays as text.
            quoted = true;
            fieldStarted = true;
        } else if (c == separator) {
            row.fields.push_back(std::move(field));
            field.clear();
            fieldStarted = false;
        } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            // Steps onto the LF so that the pair ends one row; a lone CR is kept as text.
            i += c == '\r' ? 1 : 0;
            ++line;
            endRow(line);
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    if (quoted) {
        throw CsvError(row.line, "a quoted field is not closed");
    }
    // Keeps a last row that has no line break; "a," still gets its empty second field.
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
            // A doubled quote flips this twice, leaving the state unchanged.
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

std::string CsvField(std::string_view value)
{
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(value);
    }
    std::string out = "\"";
    for (const char c : value) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + '"';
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
