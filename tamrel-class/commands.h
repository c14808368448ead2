// The tool's commands, wired to the command line.
#pragma once

#include <string>
#include <vector>

// The command line as UTF-8, the program's name first; returns the exit status.
int RunClassTool(std::vector<std::string> arguments);
