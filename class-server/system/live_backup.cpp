/*
 * Lets a running server be asked for a backup of its database. While a ServingNoteFile lives, a
 * small file holds the host, port and secret to ask with. ReadServingNote turns that file back
 * into a note or gives none, and FetchBackup sends the secret in a header of one HTTP request and
 * sorts the outcome. FetchBackup blocks its caller until the exchange ends or times out.
 */
#include "live_backup.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <chrono>
#include <cstdint>
#include <sstream>

#include "addresses.h"
#include "class-set/core/class_set.h"

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::uintmax_t MAX_NOTE_BYTES = 1024;
constexpr auto CONNECT_TIME = std::chrono::seconds(5);
// The server's copy may take its two minutes (store.cpp), then the sending.
constexpr auto ANSWER_TIME = std::chrono::seconds(180);
constexpr std::uint64_t MAX_BACKUP_BYTES = std::uint64_t{4} << 30;

}  // namespace

fs::path ServingNoteOf(const fs::path& db)
{
    // Appended to the whole name, extension and all: "a.sqlite" gives "a.sqlite.serving" in the
    // same directory.
    fs::path note = db;
    note += ".serving";
    return note;
}

ServingNoteFile::ServingNoteFile(fs::path file, const ServingNote& note)
    : file_(std::move(file))
{
    // One value a line, in the order ReadServingNote takes them, so none may hold a line break.
    WriteWholeFile(file_, note.host + "\n" + std::to_string(note.port) + "\n" + note.secret + "\n", true);
}

ServingNoteFile::~ServingNoteFile()
{
    // A destructor must not throw, so a failed removal is passed over. A killed process leaves its
    // note behind: finding one does not prove that a server runs.
    std::error_code ignored;
    fs::remove(file_, ignored);
}

std::optional<ServingNote> ReadServingNote(const fs::path& file)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    if (error || size > MAX_NOTE_BYTES) {
        return std::nullopt;
    }
    std::istringstream lines(ReadWholeFile(file));
    ServingNote note;
    std::string port;
    if (!std::getline(lines, note.host) || !std::getline(lines, port) || !std::getline(lines, note.secret)) {
        return std::nullopt;
    }
    try {
        note.port = std::stoi(port);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    boost::system::error_code notAddress;
    net::ip::make_address(note.host, notAddress);
    // FetchBackup relies on these checks: make_address there throws on a bad host, and its cast
    // would turn port 65536 into 0.
    if (notAddress || note.port <= 0 || note.port > 65535 || note.secret.empty()) {
        return std::nullopt;
    }
    return note;
}

// Asked with Beast's asynchronous calls on a loop of its own, run to their
// end here: only those keep the stream's time-outs.
FetchedBackup FetchBackup(const ServingNote& note)
{
    net::io_context loop;
    beast::tcp_stream stream(loop);
    const net::ip::tcp::endpoint server(net::ip::make_address(note.host),
                                        static_cast<unsigned short>(note.port));
    http::request<http::empty_body> request{http::verb::get, "/backup.sqlite", 11};
    request.set(http::field::host, UrlHost(note.host) + ":" + std::to_string(note.port));
    request.set(BACKUP_SECRET_HEADER, note.secret);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> answer;
    answer.body_limit(MAX_BACKUP_BYTES);
    bool connected = false;
    beast::error_code failed;
    stream.expires_after(CONNECT_TIME);
    stream.async_connect(server, [&](beast::error_code error) {
        failed = error;
        if (error) {
            return;
        }
        connected = true;
        // Replaces the connect deadline, which would otherwise cut the exchange off after five
        // seconds; the write and the read share this one.
        stream.expires_after(ANSWER_TIME);
        http::async_write(stream, request, [&](beast::error_code wrote, std::size_t) {
            failed = wrote;
            if (!wrote) {
                http::async_read(stream, buffer, answer,
                                 [&](beast::error_code read, std::size_t) { failed = read; });
            }
        });
    });
    // Returns once no handler is left to run, so the locals they hold by reference outlive them.
    loop.run();
    FetchedBackup fetched;
    if (!connected || failed) {
        return fetched;
    }
    fetched.status = static_cast<int>(answer.get().result_int());
    fetched.result = fetched.status == 200 ? Fetched::Copy : Fetched::Refused;
    // Filled for a refusal too: the bytes are then the server's error text, not a database.
    fetched.bytes = std::move(answer.get().body());
    return fetched;
}
