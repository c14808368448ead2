/*
 * Prints server log lines and thins out repeated errors: Error keeps a time and a tally for each
 * kind of text, and passes what may be printed to LogLine, which LogLine's other callers reach
 * without any thinning.
 */
#include "console_log.h"

#include <algorithm>

#include "class-server/core/access.h"
#include "class-server/core/pages.h"
#include "class-set/core/text.h"
#include "class-set/system/system.h"

namespace {

constexpr std::int64_t LOG_EVERY_SECONDS = 10;

// The journal's level of a line's level word.
Severity SeverityOf(std::string_view level)
{
    if (level == "error") {
        return Severity::Error;
    }
    return level == "warning" ? Severity::Warning : Severity::Info;
}

}  // namespace

void ConsoleLog::Error(std::int64_t now, ServerText text, const std::vector<std::string>& arguments)
{
    Logged& logged = logged_[text];
    // Counts this line too, hence the `- 1` below. Errors at 100, 103, 107 and 110 print the first
    // and the last, which adds that 2 more were held.
    ++logged.held;
    if (logged.at != 0 && now - logged.at < LOG_EVERY_SECONDS) {
        return;
    }
    std::vector<std::string> shown(arguments.size());
    std::transform(arguments.begin(), arguments.end(), shown.begin(),
                   [](const std::string& argument) { return VisibleText(argument, MAX_SHOWN_BYTES); });
    LogLine("error", now,
            Say(language_, text, shown) +
                (logged.held > 1 ? Say(language_, ServerText::MoreLikeIt, {std::to_string(logged.held - 1)})
                                 : ""));
    logged.at = now;
    logged.held = 0;
}

void LogLine(const char* level, std::int64_t now, const std::string& text)
{
    PrintErrorAt(SeverityOf(level), FormatSeconds(now) + " " + level + ": " + text + "\n");
}
