// The class server's pages, in Russian or English: plain HTML, no script,
// readable on a phone. Every value is escaped here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/texts.h"

// Russian unless the browser asks for English before Russian.
Language ChooseLanguage(std::string_view acceptLanguage);

// What a student, or the teacher's table, shows of one student.
struct StudentState {
    std::string number;
    std::string student;
    std::string id;
    std::int64_t downloadedAt = 0;  // seconds since 1970, 0 for never
    int attempts = 0;
    std::int64_t solvedAt = 0;
};

std::string SignInPage(Language language, std::string_view message);
std::string StudentPage(Language language, const StudentState& state, std::string_view csrf,
                        std::string_view nonce, std::string_view message, int wrongLeft);
std::string TeacherSignInPage(Language language, std::string_view message);
std::string TeacherPage(Language language, const std::vector<StudentState>& rows, std::string_view csrf,
                        bool scoreboard);

struct Slip {
    std::string number;
    std::string student;
    std::string id;
    std::string code;
};
// A change that could not be written (a full disk, say): nothing was recorded.
std::string UnrecordedPage(Language language);
std::string SlipsPage(Language language, const std::vector<Slip>& slips, std::string_view address);
std::string ScoreboardPage(Language language, const std::vector<StudentState>& rows, bool open);

// The table as tamrel-class grade writes it: number, student, id, result.
std::string GradesCsv(const std::vector<StudentState>& rows);

extern const char* const STYLE_SHEET;

std::string FormatTime(std::int64_t secondsSince1970);
