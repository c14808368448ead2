// tamrel-class backup while a server holds the database: the server notes
// beside the database, readable by its owner only, the address it answers
// this machine on and a secret of its run; the command reads the note and
// asks that server for /backup.sqlite with the secret. A note left by a
// killed server names a port that refuses, or a server with another secret.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

inline constexpr const char* BACKUP_SECRET_HEADER = "X-Backup-Secret";

struct ServingNote {
    std::string host;  // a loopback address, or the one address listened on
    int port = 0;
    std::string secret;
};

// The note of the server of `db`: beside it, "<db>.serving".
std::filesystem::path ServingNoteOf(const std::filesystem::path& db);

// The note, written when made and removed at its end (a clean stop).
class ServingNoteFile {
public:
    ServingNoteFile(std::filesystem::path file, const ServingNote& note);
    ~ServingNoteFile();
    ServingNoteFile(const ServingNoteFile&) = delete;
    ServingNoteFile& operator=(const ServingNoteFile&) = delete;

private:
    std::filesystem::path file_;
};

// The note in `file`; none where it is missing or is not one.
std::optional<ServingNote> ReadServingNote(const std::filesystem::path& file);

// What the server's answer came to.
enum class Fetched { Copy, NoServer, Refused };
struct FetchedBackup {
    Fetched result = Fetched::NoServer;
    int status = 0;  // of a refusal
    std::string bytes;  // of the copy
};

// The copy from the server the note names, each step within its time-out.
FetchedBackup FetchBackup(const ServingNote& note);
