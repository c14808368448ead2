/*
 * Copies argv into strings, bytes unchanged, with argc marking the end.
 */
#include "commands.h"

int main(int argc, char** argv)
{
    return RunClassTool({argv, argv + argc});
}
