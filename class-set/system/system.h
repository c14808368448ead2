// What the tool prints. Text is UTF-8 throughout; on Windows it reaches a
// console as UTF-16, whatever its code page, and a file or pipe as UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

void PrintOut(std::string_view utf8);
void PrintError(std::string_view utf8);

// The folder that holds the running tool, where a package keeps the templates.
std::filesystem::path ProgramFolder();

#ifdef _WIN32
// The command line and file names of Windows are UTF-16.
std::string Utf8FromWide(std::wstring_view wide);
#endif
