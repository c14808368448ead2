// The grade table as an Excel workbook (libxlsxwriter): one sheet, the
// header row bold and frozen, columns as wide as their text, numbers as
// numbers.
#pragma once

#include <string>

#include "class-set/core/grade_table.h"

// The .xlsx file's bytes, to write or to serve as a download; throws
// InputError where the workbook cannot be made.
std::string GradeTableXlsx(const GradeTable& table);
