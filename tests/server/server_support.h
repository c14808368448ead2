// What the tests of the class server share: a class set made by the tool,
// students signing in over HTTP from an address of their own, and the rows
// of the database file.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "class-set/core/key.h"

struct ClassSet {
    std::filesystem::path folder;
    std::vector<KeyRow> key;
};

// The tool run with `arguments` (quoted for a shell): its exit status and
// what it printed, both streams.
std::pair<int, std::string> RunTool(const std::string& arguments);

// A set made by the tool under WORK/name, from `roster` or of `count` students.
ClassSet MakeSet(const std::string& name, const std::string& roster, int count = 0);

httplib::Result PostForm(httplib::Client& client, const std::string& path, const httplib::Params& form,
                         const httplib::Headers& headers = {});
std::string CookieOf(const httplib::Result& result);
// A hidden field's value in a page, or empty.
std::string FormValue(const std::string& page, const std::string& name);

// A client of the server at 127.0.0.1:port whose connections come from
// `from` (any 127.0.0.N), so that the server sees a client address of its own.
std::unique_ptr<httplib::Client> ClientFrom(int port, const std::string& from = "127.0.0.1");
// The same to the server at `to` (an IPv4 or IPv6 address), from `from`
// of the same family.
std::unique_ptr<httplib::Client> ClientFrom(const std::string& to, int port, const std::string& from);

class Student {
public:
    Student(httplib::Client& client, const KeyRow& row);

    bool SignIn();
    httplib::Result Get(const std::string& path);
    // With the form of a fresh page.
    httplib::Result HandIn(const std::string& password);
    // With the form of the last student's page the server answered with
    // (an answer page is one too), or of a fresh one.
    httplib::Result HandInNext(const std::string& password);
    httplib::Result HandIn(const std::string& password, const std::string& csrf, const std::string& nonce,
                           const httplib::Headers& extra = {});
    const std::string& CookieHeader() const { return cookie_; }
    const std::string& Failure() const { return failure_; }
    // The nonce that the next HandInNext will send, or empty.
    const std::string& NextNonce() const { return nonce_; }

private:
    void Remember(const httplib::Result& page);

    httplib::Client& client_;
    const KeyRow& row_;
    std::string cookie_;
    std::string failure_;
    std::string csrf_;
    std::string nonce_;
};

// Every file of a zip (a student's download, a workbook) by its name;
// none where it is not a zip.
std::map<std::string, std::string> Unzipped(const std::string& archive);

// The first column of the first row of `sql` in the database file, or -1.
std::int64_t CountRows(const std::filesystem::path& db, const std::string& sql,
                       const std::string& parameter = "");

// The tests' main: reads TOOL, TEMPLATE and WORK from the command line.
int RunServerTests(int argc, char** argv);
