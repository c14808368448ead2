// Grading: which students handed in their own password.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "key.h"
#include "texts.h"

enum class GradeResult { Solved, Wrong, NoAnswer };

struct GradeRow {
    const KeyRow* key;
    GradeResult result;
};

struct GradeReport {
    std::vector<GradeRow> rows;  // in the key's order
    std::vector<Notice> unmatched;  // "FILE:LINE: ..." for rows that name no student of the key
};

// The first columns of the grade table, in order (grade_table.h adds more).
inline constexpr const char* GRADE_COLUMNS[] = {"number", "student", "id", "result"};

// A handed-in password as it is compared: only the spaces around it are
// dropped; case and everything else count.
std::string HandedInPassword(std::string_view text);

// The submissions' header must name the column that says who (an id or a
// variant number) and the one with the password.
extern const std::vector<std::string_view> WHO_HEADERS;
extern const std::vector<std::string_view> PASSWORD_HEADERS;

GradeReport Grade(const std::vector<KeyRow>& key, std::string_view submissions, const std::string& label);

// The result as the CSV has it: solved, wrong, no answer.
const char* ResultName(GradeResult result);

// The row of the key that `who` names: its id, or its number ("7" names "07").
const KeyRow* FindStudent(const std::vector<KeyRow>& key, std::string_view who);

// The same lookup in constant time (a server answers thousands of students
// by it), for a key whose rows stay where they are while it is used.
class StudentIndex {
public:
    StudentIndex() = default;
    explicit StudentIndex(const std::vector<KeyRow>& key);
    const KeyRow* Find(std::string_view who) const;

private:
    std::unordered_map<std::string, const KeyRow*> byId_;
    std::unordered_map<std::string, const KeyRow*> byNumber_;  // without leading zeros
};
