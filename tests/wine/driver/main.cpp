// The driver: a Windows program, run under Wine, that starts Tamrel1.exe
// and checks from outside what its user would see.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "harness.h"

int main(int argc, char** argv)
{
    // msvcrt's text mode would end every line of the report with CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    testing::InitGoogleTest(&argc, argv);
    std::string error;
    if (!LoadSettings(error)) {
        std::cerr << "driver: " << error << "\n";
        return 2;
    }
    std::cout << "driver: the system's ANSI code page is " << GetACP() << "\n";
    const int status = RUN_ALL_TESTS();
    // A filter that names no test is a mistake in the test set-up, not a pass.
    if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::cerr << "driver: no test matches the filter\n";
        return 1;
    }
    return status;
}
