#include "grade_sheet.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>

#include "class-set/core/class_set.h"
#include "class-set/core/csv.h"
#include "class-set/core/plan.h"

namespace fs = std::filesystem;

namespace {

constexpr double MIN_WIDTH = 6;
constexpr double MAX_WIDTH = 60;
constexpr std::uint8_t PAPER_A4 = 9;
constexpr double TITLE_SIZE = 13;
constexpr lxw_color_t LATE_FILL = 0xD6C8F0;  // as the teacher's page marks a late solve

std::size_t CodePoints(std::string_view utf8)
{
    return static_cast<std::size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

double WidthOf(const GradeTable& table, std::size_t column)
{
    std::size_t widest = CodePoints(table.columns[column].title);
    for (const auto& row : table.rows) {
        widest = std::max(widest, CodePoints(row[column].Shown()));
    }
    return std::clamp(static_cast<double>(widest) + 2, MIN_WIDTH, MAX_WIDTH);
}

// The temporary file that libxlsxwriter writes, removed however it ends.
class TemporaryFile {
public:
    TemporaryFile()
        : path_(fs::temp_directory_path() / ("tamrel-grades-" + std::to_string(SystemRandom()) + ".xlsx"))
    {
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

void WriteCell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column, const GradeColumn& kind,
               const GradeCell& cell, lxw_format* format)
{
    double number = 0;
    const std::string& value = cell.value;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (kind.kind == ColumnKind::Number && error == std::errc() && end == value.data() + value.size()) {
        worksheet_write_number(sheet, row, column, number, format);
    } else {
        // Text cells as text: a name that starts with = is no formula here.
        worksheet_write_string(sheet, row, column, cell.Shown().c_str(), format);
    }
}

lxw_format* Format(lxw_workbook* book, bool bold, lxw_color_t fill = LXW_COLOR_WHITE)
{
    lxw_format* format = workbook_add_format(book);
    if (bold) {
        format_set_bold(format);
    }
    if (fill != LXW_COLOR_WHITE) {
        format_set_bg_color(format, fill);
    }
    return format;
}

// As it is to be printed: across A4 landscape, one page wide, the header
// row on every page, with grid lines. The area is the table's own: without
// one, LibreOffice prints a gridded empty column beyond it.
void SetUpPrinting(lxw_worksheet* sheet, lxw_row_t header, lxw_row_t lastRow, lxw_col_t lastColumn)
{
    worksheet_print_area(sheet, 0, 0, lastRow, lastColumn);
    worksheet_set_paper(sheet, PAPER_A4);
    worksheet_set_landscape(sheet);
    worksheet_fit_to_pages(sheet, 1, 0);
    worksheet_repeat_rows(sheet, header, header);
    worksheet_gridlines(sheet, LXW_SHOW_ALL_GRIDLINES);
}

void FillSheet(lxw_workbook* book, const GradeTable& table)
{
    lxw_worksheet* sheet = workbook_add_worksheet(book, table.title.c_str());
    lxw_format* bold = Format(book, true);
    lxw_format* late = Format(book, false, LATE_FILL);
    const lxw_row_t header = table.heading.empty() ? 0 : 1;
    const auto last = static_cast<lxw_col_t>(table.columns.empty() ? 0 : table.columns.size() - 1);
    if (header != 0) {
        lxw_format* title = Format(book, true);
        format_set_font_size(title, TITLE_SIZE);
        if (last == 0) {
            worksheet_write_string(sheet, 0, 0, table.heading.c_str(), title);
        } else {
            worksheet_merge_range(sheet, 0, 0, 0, last, table.heading.c_str(), title);
        }
    }
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        const auto column = static_cast<lxw_col_t>(c);
        worksheet_write_string(sheet, header, column, table.columns[c].title.c_str(), bold);
        worksheet_set_column(sheet, column, column, WidthOf(table, c), nullptr);
    }
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        lxw_format* format = r < table.late.size() && table.late[r] ? late : nullptr;
        for (std::size_t c = 0; c < table.columns.size() && c < table.rows[r].size(); ++c) {
            WriteCell(sheet, static_cast<lxw_row_t>(header + r + 1), static_cast<lxw_col_t>(c),
                      table.columns[c], table.rows[r][c], format);
        }
    }
    worksheet_freeze_panes(sheet, header + 1, 0);
    if (!table.columns.empty()) {
        worksheet_autofilter(sheet, header, 0, static_cast<lxw_row_t>(header + table.rows.size()), last);
    }
    SetUpPrinting(sheet, header, static_cast<lxw_row_t>(header + table.rows.size()), last);
}

}  // namespace

std::string GradeTableXlsx(const GradeTable& table)
{
    const TemporaryFile file;
    const std::string path = PathText(file.Path());
    std::string folder = PathText(file.Path().parent_path());
    // Its own working files go to the temporary folder too: Windows' tmpfile()
    // may not write where the program runs.
    lxw_workbook_options options{};
    options.tmpdir = folder.data();
    lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
    if (book == nullptr) {
        throw InputError("", Text::WorkbookFault, {path, std::to_string(LXW_ERROR_CREATING_XLSX_FILE)});
    }
    // A date of its own, not the moment it was written: the same table
    // gives the same bytes, from the teacher's page and from the command.
    lxw_doc_properties properties{};
    properties.created = static_cast<time_t>(table.made);
    if (table.made != 0) {
        workbook_set_properties(book, &properties);
    }
    FillSheet(book, table);
    const lxw_error closed = workbook_close(book);
    if (closed != LXW_NO_ERROR) {
        throw InputError("", Text::WorkbookFault, {path, std::to_string(closed)});
    }
    return ReadWholeFile(file.Path());
}
