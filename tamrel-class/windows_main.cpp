// The entry point on Windows, where the command line comes in as UTF-16.
#include <utility>

#include "class-set/system/system.h"
#include "commands.h"

int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(Utf8FromWide(argv[i]));
    }
    return RunClassTool(std::move(arguments));
}
