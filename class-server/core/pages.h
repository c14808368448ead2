// The class server's pages, in Russian or English: plain HTML, no script,
// readable on a phone and on a projector. Every value is escaped here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/grade_table.h"

#include "core/texts.h"

// Russian unless the browser asks for English before Russian.
Language ChooseLanguage(std::string_view acceptLanguage);

// What a student, or the teacher's table, shows of one student.
struct StudentState {
    std::string number;
    std::string student;
    std::string id;
    std::string email;
    std::int64_t downloadedAt = 0;  // seconds since 1970, 0 for never
    int attempts = 0;
    std::int64_t solvedAt = 0;
    bool late = false;  // solved after the deadline
};

// One hand-in as the teacher sees it.
struct Attempt {
    std::int64_t at = 0;
    std::string typed;
    bool right = false;
    bool late = false;
    std::int64_t id = 0;  // its place among all hand-ins, for the next page
};

struct Downloads {
    std::int64_t count = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// A page of the attempts page: the latest hand-ins, or those before one.
struct AttemptsShown {
    std::vector<Attempt> attempts;  // newest first
    bool older = false;  // more before the last of them
    bool newest = true;  // the first page
};

// Where the students open the server: a URL in the classroom network, or
// none where the server listens on this machine only.
struct ClassAddress {
    std::string url;  // http://192.168.1.10:8080/
    std::vector<std::string> others;  // the machine's other addresses
    bool loopbackOnly = false;
    std::string listen;  // what the server was told, for the advice
};

// What the hand-in form may take now.
struct HandInState {
    int limit = 0;  // wrong ones a minute
    int wrongLeft = 0;
    std::int64_t waitSeconds = 0;  // until the next wrong one is taken
    std::int64_t deadline = 0;  // 0 for none
};

std::string SignInPage(Language language, std::string_view message, std::string_view who = "");
std::string StudentPage(Language language, const StudentState& state, std::string_view csrf,
                        std::string_view nonce, std::string_view message, const HandInState& handIn);
std::string TeacherSignInPage(Language language, std::string_view message);
std::string TeacherPage(Language language, const std::vector<StudentState>& rows, std::string_view csrf,
                        bool scoreboard, const ClassAddress& address, std::int64_t deadline);
// With a form that gives the student a new code; `newCode`, where one was
// just given, is shown once.
std::string AttemptsPage(Language language, const StudentState& state, const AttemptsShown& shown,
                         const Downloads& downloads, std::string_view csrf, std::string_view newCode = "");
std::string JoinPage(Language language, const ClassAddress& address);
// A change that could not be written (a full disk, say): nothing was recorded.
std::string UnrecordedPage(Language language);

struct Slip {
    std::string number;
    std::string student;
    std::string id;
    std::string code;
};
std::string SlipsPage(Language language, const std::vector<Slip>& slips, const ClassAddress& address);
std::string ScoreboardPage(Language language, const std::vector<StudentState>& rows, bool open,
                           std::int64_t deadline, std::int64_t now);

// The grades as tamrel-class grade writes them (number, student, id,
// result, e-mail where there are any, grade), and what the server knows
// more: attempts, when solved, and late where there is a deadline.
GradeTable GradesOf(const std::vector<StudentState>& rows, Language language, bool deadline);

// Solved first (earliest first), then the others by number: the order of
// the teacher's table and the scoreboard.
std::vector<StudentState> SolvedFirst(std::vector<StudentState> rows);

extern const char* const STYLE_SHEET;

// The time in this machine's time zone, with the zone named
// ("2026-12-22 12:19 MSK").
std::string FormatTime(std::int64_t secondsSince1970);
// "YYYY-MM-DD HH:MM" in this machine's time zone; 0 where it is not one.
std::int64_t ParseLocalTime(std::string_view text);
