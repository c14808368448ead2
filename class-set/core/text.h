// Text as teachers' files hold it, turned into UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 with or without a byte-order mark is kept (the mark dropped);
// UTF-16, little- or big-endian, with its mark (Excel's «Текст Юникод») is
// turned into UTF-8; any other text is read as Windows-1251, what a
// spreadsheet saves as "CSV" in a Russian locale.
std::string DecodeSpreadsheetText(std::string_view bytes);
// The encoding DecodeSpreadsheetText reads the bytes in: "UTF-16 LE",
// "UTF-16 BE", "UTF-8" or "Windows-1251".
const char* SpreadsheetEncoding(std::string_view bytes);

bool IsUtf8(std::string_view bytes);

// Implemented by the platform (iconv, or the Windows code-page functions).
std::string Cp1251ToUtf8(std::string_view bytes);

// Lower-case hexadecimal, two digits a byte.
std::string HexOf(std::string_view bytes);

std::string TrimSpaces(std::string_view text);

// The variant number a text names, in any form it is typed ("1", "01",
// "001"): its digits without leading zeros; empty where it is no number.
std::string NumberKey(std::string_view text);

// Lower case for ASCII and the Russian alphabet, enough to compare header
// names however they were typed.
std::string FoldCase(std::string_view utf8);

// Text from a file as a terminal may show it, as the server's console
// shows it: VisibleText, whole, so that a name cannot move the cursor,
// recolour the screen, start a line of its own or turn the line around.
std::string TerminalText(std::string_view utf8);

// Characters (code points) rather than bytes: how wide a console shows it.
std::size_t DisplayWidth(std::string_view utf8);

// Each line broken at spaces into lines of at most `columns` characters,
// each continuation indented as its line was; a word wider than that (an
// address, a path) stays whole, on a line of its own.
std::string WrapLines(std::string_view utf8, std::size_t columns);

// What a client typed, or a name from the class list, as the teacher may
// read it: direction controls and other invisible characters as visible
// marks ("⟨U+202E⟩"), control bytes and bytes that are no UTF-8 likewise
// ("⟨U+0000⟩", "⟨0xFF⟩"), and past `maxBytes` of the text cut, with
// CUT_MARK to say so.
std::string VisibleText(std::string_view text, std::size_t maxBytes);
// The text without what VisibleText marks: its invisible characters and
// bytes that are no UTF-8 are dropped.
std::string WithoutInvisible(std::string_view text);
// The first `maxBytes` of a text, ending on a whole UTF-8 character,
// and CUT_MARK; the text itself where it is no longer.
std::string CutText(std::string_view text, std::size_t maxBytes);
inline constexpr const char* CUT_MARK = "⟨…⟩";

// What starts every CSV file this tool writes, so that a spreadsheet opened
// by a double-click reads it as UTF-8.
inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
