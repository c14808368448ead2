// A class list: the students' names and, where the list has them, their ids.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "csv.h"

struct Student {
    std::string name;
    std::string id;  // empty where the list has no id column
    std::string email = {};  // empty where the list has no e-mail column

    bool operator==(const Student&) const = default;
};

// Header names to use instead of the usual ones; empty means look for them.
struct RosterColumns {
    std::string name;
    std::string id;
};

// The usual header names, compared without regard to case. Of the id
// headers, a row counter's («№», «№ п/п») gives way to any other.
extern const std::vector<std::string_view> NAME_HEADERS;
extern const std::vector<std::string_view> ID_HEADERS;
extern const std::vector<std::string_view> COUNTER_HEADERS;
extern const std::vector<std::string_view> EMAIL_HEADERS;

// A list as read, and the headers of the columns that gave its names, ids
// and e-mails (empty where the list has none).
struct Roster {
    std::vector<Student> students;
    std::string nameColumns;  // "Фамилия + Имя + Отчество" where they are apart
    std::string idColumn;
    std::string emailColumn;
};

// `bytes` is the file as read; `label` names it in messages.
Roster ReadClassList(std::string_view bytes, const std::string& label, const RosterColumns& columns);
std::vector<Student> ReadRoster(std::string_view bytes, const std::string& label,
                                const RosterColumns& columns);
