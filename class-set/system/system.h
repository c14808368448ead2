// What the tool prints. Text is UTF-8 throughout; on Windows it reaches a
// console as UTF-16, whatever its code page, its lines broken between words
// to the console's width, and a file or pipe as UTF-8, as it is.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "class-set/core/texts.h"

void PrintOut(std::string_view utf8);
void PrintError(std::string_view utf8);
// The syslog levels that systemd's journal reads from a "<N>" before a line.
enum class Severity { Error = 3, Warning = 4, Info = 6 };
// PrintError, each line with its level where standard error is the journal
// (JOURNAL_STREAM names it: under systemd), so that "journalctl -p err"
// finds the errors; as PrintError elsewhere, and always on Windows.
void PrintErrorAt(Severity severity, std::string_view utf8);

// The folder that holds the running tool, where a package keeps the templates.
std::filesystem::path ProgramFolder();

// Russian where the system's language is: on Linux the first of LC_ALL,
// LC_MESSAGES and LANG that is set starts with "ru"; on Windows the user's
// interface language is Russian. English otherwise.
Language SystemLanguage();

// Whether the tool has a console of its own, made for it alone, as when it
// is started by a double-click: its window closes as soon as it ends.
bool StartedInOwnConsole();
// Waits where there is a keyboard: not when the input is a file or a pipe.
void WaitForKey();

// The title of the console window, where there is one.
void TitleConsole(std::string_view utf8);
// On Windows, the console closing (its window closed, the user signing
// out, the machine shutting down) is taken as Ctrl+Break, and the closing
// waits, as long as Windows lets it, until StopHandled() says that what a
// stop must do is done. On Linux SIGTERM does this, and both do nothing.
void StopOnConsoleClose();
void StopHandled();
// The calling thread runs only as the others on its core leave it time, for
// work in the background that may not delay them.
void RunBehindOthers();

#ifdef _WIN32
// The command line and file names of Windows are UTF-16.
std::string Utf8FromWide(std::wstring_view wide);
#endif
