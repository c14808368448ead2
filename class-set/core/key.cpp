/*
 * Writes the answer key as CSV and reads it back into rows. Both directions rely on the column
 * order of KEY_COLUMNS, and CsvLine's formula guards are taken off again by UnguardedCsvField, so
 * values survive the round trip. Reading stops with an InputError at the first row that does not
 * fit.
 */
#include "key.h"

#include <algorithm>
#include <charconv>

#include "csv.h"

std::string FormatKey(const std::vector<KeyRow>& rows)
{
    std::string text = std::string(UTF8_BOM) + CsvLine({std::begin(KEY_COLUMNS), std::end(KEY_COLUMNS)});
    for (const KeyRow& row : rows) {
        const Variant& v = row.variant;
        text += CsvLine(
            {v.number, v.password, std::to_string(v.mask), row.sha256, v.student, v.id, v.code, v.email});
    }
    return text;
}

std::vector<KeyRow> ReadKey(std::string_view bytes, const std::string& label)
{
    // The separator is given, not guessed, because CsvLine always writes commas.
    const std::vector<CsvRow> rows = ReadCsvFile(bytes, label, ',');
    const std::size_t known = std::size(KEY_COLUMNS);
    if (rows.empty() || rows[0].fields.size() < 4 ||
        !std::equal(rows[0].fields.begin(), rows[0].fields.begin() + 4, std::begin(KEY_COLUMNS))) {
        throw InputError(FilePlace(label, 1), Text::NotAKey);
    }
    std::vector<KeyRow> key;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        if (rows[r].fields.size() != rows[0].fields.size()) {
            throw InputError(FieldCountFault(label, rows[r], rows[0].fields.size()));
        }
        std::vector<std::string> f(rows[r].fields.size());
        std::transform(rows[r].fields.begin(), rows[r].fields.end(), f.begin(), UnguardedCsvField);
        // A key with only the first four columns has no f[4] to f[7]; padding makes them empty
        // strings. max keeps a wider row from being cut.
        f.resize(std::max(f.size(), known));
        KeyRow row;
        row.variant.number = f[0];
        row.variant.password = f[1];
        row.sha256 = f[3];
        row.variant.student = f[4];
        row.variant.id = f[5];
        row.variant.code = f[6];
        row.variant.email = f[7];
        const auto [end, error] = std::from_chars(f[2].data(), f[2].data() + f[2].size(), row.variant.mask);
        // from_chars stops quietly at the first character it cannot use, so "12x" parses as 12
        // with `end` short of the field's end; comparing `end` rejects it. It also reports a
        // number too large for the mask.
        if (error != std::errc() || end != f[2].data() + f[2].size() || row.variant.password.size() != 5) {
            throw InputError(FilePlace(label, rows[r].line), Text::NotAKeyRow);
        }
        key.push_back(std::move(row));
    }
    return key;
}
