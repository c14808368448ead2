// The server's own log on standard error, and its troubles said on the
// teacher's console without flooding it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "class-server/core/texts.h"

// A line of the server's own log, on standard error: its time to the second
// with the zone, its level ("info", "warning", "error"), the text.
void LogLine(const char* level, std::int64_t now, const std::string& text);

// The errors for the teacher's console, at most one of each kind every few
// seconds, so that a full disk does not fill the console too, and a flood
// of one kind never hides a line of another. On the loop only.
class ConsoleLog {
public:
    explicit ConsoleLog(Language language)
        : language_(language)
    {
    }
    // The console's language.
    Language Speaks() const { return language_; }
    void Error(std::int64_t now, ServerText text, const std::vector<std::string>& arguments);

private:
    // When a line of one kind was last printed, and how many were held back since.
    struct Logged {
        std::int64_t at = 0;
        int held = 0;
    };
    Language language_;
    std::map<ServerText, Logged> logged_;
};
