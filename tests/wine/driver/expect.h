// What the user must see, and the checks that every test shares.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "harness.h"

#define ASSERT_STARTED(program) ASSERT_TRUE((program).Started()) << (program).StartError()

struct ExpectedBox {
    const char* name;
    const char* caption;  // UTF-8
    const char* text;  // UTF-8
    int icon;  // the standard icon's resource number
};

inline const ExpectedBox SUCCESS_BOX = {"the success box", "УДАЧА!", "ПОБЕДА! Можете сдавать РАБОТУ!", 32516};
inline const ExpectedBox FAILURE_BOX = {"the failure box", "ERROR", "НЕУДАЧА (попробуйте еще раз)!", 32513};
inline const ExpectedBox OUT_OF_SPACE_BOX = {"the out-of-space box", "Tamrel1", "Edit control out of space.",
                                             32513};

// Waits for the one box that `program` must show, checks it against
// `expected` (texts compared as Unicode, so a wrong code page shows), checks
// that the control still holds `entryDuringBox`, dismisses it and checks
// what follows. `screenshot` names a PNG to save of it, or is empty.
void ExpectBoxAndDismiss(const Program& program, const ExpectedBox& expected,
                         const std::string& entryDuringBox, const std::string& screenshot = "");

// After the box of a verdict: the control is empty and the window enabled.
void ExpectEmptiedAfterBox(const Program& program);

// Checks that nothing is shown for what the program has been given so far.
void ExpectNoBox(const Program& program, const std::string& what);

// Empties the control without a notification (WM_SETTEXT sends no EN_UPDATE
// in a multi-line edit) and checks that it is empty.
void ClearEntry(const Program& program);
