#pragma once

#include <string>
#include <string_view>

// A zip holding one file, with a fixed time, so that the same file always
// gives the same archive.
std::string ZipOneFile(std::string_view name, std::string_view bytes);
