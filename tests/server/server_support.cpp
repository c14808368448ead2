/*
 * Shared helpers for the server tests: they run the tool from a shell, build class sets with it,
 * talk to its server over HTTP as a student, and look into the databases and archives it leaves.
 * RunServerTests fills the globals TOOL, TEMPLATE, WORK and WINE before any test runs, and RunTool
 * and MakeSet depend on them. A Student signs in first, then carries its cookie and the last
 * form's csrf and nonce from one response to the next request.
 */
#include "server_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <zip.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "class-set/core/class_set.h"
#include "server_process.h"

namespace fs = std::filesystem;

// The shell parses `arguments`, so the caller quotes paths in it. Returns the exit status, or -1
// if the command could not be run or did not exit normally, with stdout and stderr merged.
std::pair<int, std::string> RunTool(const std::string& arguments)
{
    const std::string command = ToolCommand() + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {-1, "cannot run " + command};
    }
    std::string out;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) {
        out.append(buffer, got);
    }
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// A positive `count` wins over `roster`, which is written to disk either way. An earlier set of
// the same name is deleted first.
ClassSet MakeSet(const std::string& name, const std::string& roster, int count)
{
    const fs::path dir = fs::path(WORK) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the roster is on disk before
    // the tool reads it.
    std::ofstream(dir / "roster.csv") << roster;
    const std::string source =
        count > 0 ? "--count " + std::to_string(count) : "--roster '" + ToolPath(dir / "roster.csv") + "'";
    const std::string command = ToolCommand() + " make " + source + " --seed 9 --template '" +
        ToolPath(TEMPLATE) + "' --out '" + ToolPath(dir / "set") + "' >/dev/null";
    // Not fatal: a failed run is reported with its command, and the function still goes on to read
    // the key.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return {dir / "set", ReadKey(ReadWholeFile(dir / "set" / "answers.csv"), "answers.csv")};
}

httplib::Result PostForm(httplib::Client& client, const std::string& path, const httplib::Params& form,
                         const httplib::Headers& headers)
{
    return client.Post(path.c_str(), headers, form);
}

// The result must hold a response. "a=1; Path=/" gives "a=1"; without the header the result is
// empty, which SignIn takes as a failure.
std::string CookieOf(const httplib::Result& result)
{
    const std::string header = result->get_header_value("Set-Cookie");
    return header.substr(0, header.find(';'));
}

// Finds the first field whose value attribute directly follows its name. `name` goes into the
// pattern unescaped, and HTML entities in the value stay encoded.
std::string FormValue(const std::string& page, const std::string& name)
{
    std::smatch match;
    const std::regex field("name=\"" + name + "\" value=\"([^\"]*)\"");
    return std::regex_search(page, match, field) ? match[1].str() : std::string();
}

std::unique_ptr<httplib::Client> ClientFrom(int port, const std::string& from)
{
    return ClientFrom("127.0.0.1", port, from);
}

std::unique_ptr<httplib::Client> ClientFrom(const std::string& to, int port, const std::string& from)
{
    auto client = std::make_unique<httplib::Client>(to, port);
    // Each request opens its own connection, so the bind below applies to every one.
    client->set_keep_alive(false);
    client->set_connection_timeout(5);
    client->set_read_timeout(10);
    client->set_write_timeout(10);
    // Called before the connect: the connection leaves from `from`.
    client->set_socket_options([from](socket_t socket) {
        sockaddr_in6 local6{};
        if (inet_pton(AF_INET6, from.c_str(), &local6.sin6_addr) == 1) {
            local6.sin6_family = AF_INET6;
            bind(socket, reinterpret_cast<const sockaddr*>(&local6), sizeof local6);
            return;
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    });
    return client;
}

Student::Student(httplib::Client& client, const KeyRow& row)
    : client_(client)
    , row_(row)
{
}

bool Student::SignIn()
{
    // A row without an id signs in by its number.
    const std::string& who = row_.variant.id.empty() ? row_.variant.number : row_.variant.id;
    const auto result = PostForm(client_, "/signin", {{"who", who}, {"code", row_.variant.code}});
    if (!result || result->status != 303) {
        failure_ = result ? "status " + std::to_string(result->status) : httplib::to_string(result.error());
        return false;
    }
    cookie_ = CookieOf(result);
    return !cookie_.empty();
}

httplib::Result Student::Get(const std::string& path)
{
    auto result = client_.Get(path, {{"Cookie", cookie_}});
    Remember(result);
    return result;
}

// Loads /me first, so that the form's current csrf and nonce are sent; if that request fails, its
// result is returned and nothing is posted.
httplib::Result Student::HandIn(const std::string& password)
{
    auto page = Get("/me");
    if (!page) {
        return page;
    }
    return HandIn(password, csrf_, nonce_);
}

// Reuses the form that came with the last response, and loads /me only when no nonce is left.
httplib::Result Student::HandInNext(const std::string& password)
{
    return nonce_.empty() ? HandIn(password) : HandIn(password, csrf_, nonce_);
}

httplib::Result Student::HandIn(const std::string& password, const std::string& csrf,
                                const std::string& nonce, const httplib::Headers& extra)
{
    httplib::Headers headers = extra;
    headers.emplace("Cookie", cookie_);
    const httplib::Params form = {{"password", password}, {"csrf", csrf}, {"nonce", nonce}};
    // A nonce is sent once from here: unless the response brings a new form, HandInNext finds it
    // empty and loads the page again.
    nonce_.clear();  // after the copy: `nonce` may be this very string
    auto result = PostForm(client_, "/me/answer", form, headers);
    Remember(result);
    return result;
}

void Student::Remember(const httplib::Result& page)
{
    // The csrf and nonce are replaced together, from one page. A redirect or a page without a
    // nonce leaves the earlier pair as it was.
    if (page && page->status != 303) {
        const std::string nonce = FormValue(page->body, "nonce");
        if (!nonce.empty()) {
            csrf_ = FormValue(page->body, "csrf");
            nonce_ = nonce;
        }
    }
}

// Returns the first column of the first row, or -1 if any step fails. An empty `parameter` is not
// bound at all, so a placeholder in `sql` would then be NULL.
std::int64_t CountRows(const fs::path& db, const std::string& sql, const std::string& parameter)
{
    sqlite3* raw = nullptr;
    std::int64_t count = -1;
    if (sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            (parameter.empty() ||
             sqlite3_bind_text(statement, 1, parameter.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK) &&
            sqlite3_step(statement) == SQLITE_ROW) {
            count = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    // SQLite wants the handle closed even when opening it failed.
    sqlite3_close(raw);
    return count;
}

int RunServerTests(int argc, char** argv)
{
    // GoogleTest takes its own flags out of argv here, so the counts below see only the remaining
    // arguments.
    testing::InitGoogleTest(&argc, argv);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // With "--wine LOADER" there are five arguments; dropping those two leaves the same three as
    // without it.
    if (arguments.size() == 5 && arguments[0] == "--wine") {
        WINE = arguments[1];
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: %s [--wine LOADER] TOOL TEMPLATE.exe WORK_DIR\n", argv[0]);
        return 2;
    }
    TOOL = arguments[0];
    TEMPLATE = arguments[1];
    WORK = arguments[2];
    fs::create_directories(WORK);
    const int status = RUN_ALL_TESTS();
    // A filter that matches nothing would otherwise count as a pass.
    if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fprintf(stderr, "no test matches the filter\n");
        return 1;
    }
    return status;
}

// Maps each entry's name to its unpacked bytes. An archive that cannot be opened gives an empty
// map, and an entry that cannot be opened is left out.
std::map<std::string, std::string> Unzipped(const std::string& archive)
{
    std::map<std::string, std::string> files;
    zip_error_t error;
    // The 0 leaves the buffer owned by `archive`, which libzip reads in place until the close.
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (zip == nullptr) {
        // A failed open leaves the source with the caller; after a successful one, zip_close
        // releases it.
        zip_source_free(source);
        return files;
    }
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_file_t* file = zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat) == 0
            ? zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0)
            : nullptr;
        if (file == nullptr) {
            continue;
        }
        std::string bytes(stat.size, '\0');
        zip_fread(file, bytes.data(), stat.size);
        zip_fclose(file);
        files.emplace(stat.name, std::move(bytes));
    }
    zip_close(zip);
    return files;
}
