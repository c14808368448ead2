// tamrel-class serve: the class server over HTTP.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "class-server/core/texts.h"
#include "class-set/core/grade_table.h"

struct ServeOptions {
    std::string set;  // the folder of a class set, UTF-8
    std::string listen = "127.0.0.1:8080";
    std::string db;  // empty: a file beside the set
    int maxConnectionsPerAddress = 128;
    int wrongPerMinute = 5;  // wrong hand-ins a student may make in any minute
    int requestsPerSecond = 20;  // of one session, or one client without, after a burst
    bool window = false;  // started by serve.cmd, whose window is the console
    int points = DEFAULT_POINTS;  // the grade of a solve
    std::optional<int> latePoints;  // the grade of a late solve; none: the full grade
    int reportPoints = 0;  // added for an accepted report
    std::string publicUrl;  // behind a proxy: the students' address; empty: this machine's
    std::string trustProxy;  // the proxies whose forwarding headers are believed, "127.0.0.1,10.0.0.0/8"
    std::string tokenFile;  // empty: a new token each start, printed
    std::string accessLog;  // empty: none; "-": standard output
    std::string reportTypes = "pdf,docx,odt,txt,md,png,jpeg";
    int reportMb = 20;  // a report's file at most
    double reportsGb = 10;  // every report of the set; 0.5 is half a gigabyte
    // one student's reports; none: the room divided by the class, at least
    // REPORT_SHARE_FLOOR_FILES files of reportMb
    std::optional<int> reportMbPerStudent;
    bool reportsBeforeSolve = false;
    std::string until;  // the hand-ins' deadline, "YYYY-MM-DD HH:MM" local; empty for none  // a class of 30
                        // behind one address, a few each
};

// Serves until SIGINT, SIGTERM or SIGHUP (or Ctrl+C, Ctrl+Break, the console
// closing; under a service manager SIGHUP reloads instead), then writes
// grades.csv and grades.xlsx into the set's folder;
// returns the exit status. Refusals (InputError, StoreError) are thrown
// before anything is served.
int Serve(const ServeOptions& options, Language language);

// tamrel-class backup: the term in one file (term_backup.h), with a
// consistent copy of the set's database; where a server holds it, asked
// of that server (live_backup.h).
struct BackupOptions {
    std::string set;
    std::string db;
    std::string tokenFile;  // empty: the token is not kept
    std::string out;
};
int BackUpOffline(const BackupOptions& options, Language language);
