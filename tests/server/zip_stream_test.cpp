// The reports' zip made as it is sent: its bytes whatever the pieces, its
// size known before them, and ZIP64 where a count, a size or an offset
// passes what the plain records hold; read back by libzip (checking every
// header against the directory), by unzip -t and by Python's zipfile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "class-server/core/zip_stream.h"
#include "class-server/system/reports.h"
#include "zip_readers.h"

namespace fs = std::filesystem;
namespace net = boost::asio;

namespace {

constexpr std::int64_t NOW = 1798000000;
constexpr std::uint64_t FOUR_GIB = std::uint64_t{4} * 1024 * 1024 * 1024;

// Gives entry i's bytes from `contents`, as many as asked at most `piece` at a time.
class MemoryReader : public ZipStream::Reader {
public:
    MemoryReader(const std::vector<std::string>& contents, std::size_t piece)
        : contents_(contents)
        , given_(contents.size())
        , piece_(piece)
    {
    }
    std::size_t Read(std::size_t index, char* into, std::size_t most) override
    {
        const std::string& bytes = contents_.at(index);
        const std::size_t n = std::min({most, piece_, bytes.size() - given_[index]});
        std::copy_n(bytes.data() + given_[index], n, into);
        given_[index] += n;
        return n;
    }
    void Done(std::size_t index) override { done.push_back(index); }
    std::vector<std::size_t> done;

private:
    const std::vector<std::string>& contents_;
    std::vector<std::size_t> given_;
    std::size_t piece_;
};

// The whole zip, asked for `most` bytes at a time; empty where it failed.
std::string Made(ZipStream& zip, ZipStream::Reader& reader, std::size_t most)
{
    std::string all;
    while (!zip.Done()) {
        std::string piece;
        if (!zip.Fill(piece, most, reader) || (piece.size() != most && !zip.Done())) {
            return {};
        }
        all += piece;
    }
    return all;
}

class ZipFile : public testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder_); }
    void TearDown() override { fs::remove_all(folder_); }
    const fs::path folder_ = fs::temp_directory_path() / ("tamrel-zip-stream-" + std::to_string(getpid()));
};

// However the pieces are cut, the same bytes, as many as said before the
// first; every reader finds the names, sizes and bytes put in.
TEST_F(ZipFile, TheSameBytesWhateverThePiecesAndEveryReaderTakesThem)
{
    std::string large(200000, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>(i * 7 % 251);
    }
    const std::vector<std::string> contents = {"%PDF-1.4 report\n", "", large, "number,student\r\n"};
    const std::vector<std::string> names = {"01 Ёлкина Алёна/отчёт.pdf", "01 Ёлкина Алёна/empty.txt",
                                            "02/прежние/2026-12-22 12-19-00 MSK/screen.png", "reports.csv"};
    std::string first;
    for (const std::size_t most : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{65536}}) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{1000}, std::size_t{65536}}) {
            std::vector<ZipEntry> entries;
            for (std::size_t i = 0; i < names.size(); ++i) {
                entries.push_back({names[i], contents[i].size(), NOW});
            }
            ZipStream zip(entries);
            MemoryReader reader(contents, piece);
            const std::uint64_t said = zip.Size();
            const std::string made = Made(zip, reader, most);
            EXPECT_EQ(made.size(), said) << "pieces of " << most << ", read " << piece << " at a time";
            EXPECT_EQ(reader.done, (std::vector<std::size_t>{0, 1, 2, 3}));
            if (first.empty()) {
                first = made;
            }
            EXPECT_EQ(made, first) << "pieces of " << most << ", read " << piece << " at a time";
        }
    }
    const std::vector<ZipListed> listed = ListedByLibzip(first);
    ASSERT_EQ(listed.size(), names.size()) << "libzip refused it, or a header unlike the directory's";
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(listed[i].name, names[i]);
        EXPECT_EQ(listed[i].bytes, contents[i]) << names[i];
    }
    // Small: no ZIP64 record, plain versions.
    EXPECT_EQ(first.find("PK\x06\x06"), std::string::npos);
    EXPECT_EQ(first.substr(0, 8), std::string("PK\x03\x04\x14\0\x08\x08", 8)) << "version 2.0, bits 3 and 11";

    const fs::path path = folder_ / "small.zip";
    std::ofstream(path, std::ios::binary) << first;
    const auto [tested, said] = TestedByUnzip(path);
    EXPECT_TRUE(tested) << said;
    const auto [read, printed] = ListedByPython(path);
    EXPECT_TRUE(read) << printed;
    EXPECT_NE(printed.find("02/прежние/2026-12-22 12-19-00 MSK/screen.png 200000 "), std::string::npos)
        << printed;
}

// A reader that gives nothing cuts the zip there; it never makes up bytes.
TEST_F(ZipFile, AFileThatEndsShortCutsIt)
{
    const std::vector<std::string> contents = {"short"};
    ZipStream zip({{"a.pdf", 100, NOW}});
    MemoryReader reader(contents, 65536);
    std::string piece;
    EXPECT_FALSE(zip.Fill(piece, 65536, reader));
    EXPECT_LT(piece.size(), zip.Size());
    EXPECT_TRUE(reader.done.empty());
}

// Past 65,535 entries the count goes in ZIP64's end record.
TEST_F(ZipFile, SeventyThousandEntriesTakeZip64sEnd)
{
    constexpr std::size_t COUNT = 70000;
    const std::vector<std::string> contents(COUNT, "x");
    std::vector<ZipEntry> entries;
    for (std::size_t i = 0; i < COUNT; ++i) {
        entries.push_back({"f/" + std::to_string(i), 1, NOW});
    }
    ZipStream zip(entries);
    MemoryReader reader(contents, 65536);
    const std::string made = Made(zip, reader, 65536);
    ASSERT_EQ(made.size(), zip.Size());
    EXPECT_NE(made.find("PK\x06\x06"), std::string::npos);
    const std::vector<ZipListed> listed = ListedByLibzip(made);
    ASSERT_EQ(listed.size(), COUNT);
    EXPECT_EQ(listed.back().name, "f/69999");
    EXPECT_EQ(listed.back().bytes, "x");
    const fs::path path = folder_ / "many.zip";
    std::ofstream(path, std::ios::binary) << made;
    const auto [read, printed] = ListedByPython(path);
    EXPECT_TRUE(read) << printed.substr(0, 2000);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), static_cast<long>(COUNT));
}

// The reports' zip from files on the disk (sparse, so that they take no
// room): one past 4 GiB, and one after it, whose offset passes 4 GiB too.
// Drained as the HTTP layer drains it, into a file as sparse, and read back.
TEST_F(ZipFile, ReportsPast4GiBTakeZip64)
{
    const fs::path reports = folder_ / "set.reports";
    fs::create_directories(reports);
    const std::uint64_t bigSize = FOUR_GIB + 10;
    {
        std::ofstream big(reports / "big", std::ios::binary);
        big << "%PDF-1.4";
        big.seekp(static_cast<std::streamoff>(bigSize - 4));
        big << "EOF\n";
    }
    std::ofstream(reports / "after", std::ios::binary) << "%PDF-1.4 after the big one\n";
    ASSERT_EQ(fs::file_size(reports / "big"), bigSize);
    auto entry = [](const std::string& name, std::int64_t bytes, const std::string& stored) {
        return ReportEntry{
            "01",
            "",
            "",
            {"01", {1, NOW, false, "", ReportStatus::HandedIn, "", {}}, {1, name, bytes, "pdf"}, stored}};
    };
    const std::vector<ReportEntry> entries = {
        entry("big.pdf", static_cast<std::int64_t>(bigSize), "big"),
        entry("after.pdf", static_cast<std::int64_t>(fs::file_size(reports / "after")), "after")};

    net::io_context loop;
    std::string cut;
    ReportsZip zip(reports, entries, NOW, loop.get_executor(), loop.get_executor(),
                   [&cut](const std::string& why) { cut = why; });
    const fs::path path = folder_ / "reports.zip";
    std::uint64_t sent = 0;
    net::co_spawn(
        loop,
        [&]() -> net::awaitable<void> {
            std::ofstream out(path, std::ios::binary);
            for (std::string_view piece = co_await zip.Next(65536); !piece.empty();
                 piece = co_await zip.Next(65536)) {
                if (std::all_of(piece.begin(), piece.end(), [](char c) { return c == '\0'; })) {
                    out.seekp(static_cast<std::streamoff>(piece.size()), std::ios::cur);
                } else {
                    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
                }
                sent += piece.size();
            }
        },
        net::detached);
    const auto started = std::chrono::steady_clock::now();
    loop.run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%.1f GiB made and drained in %.1f s (%.0f MB/s)\n", static_cast<double>(sent) / FOUR_GIB * 4,
                seconds, static_cast<double>(sent) / seconds / 1e6);
    ASSERT_EQ(cut, "");
    ASSERT_EQ(sent, zip.Size());
    fs::resize_file(path, sent);

    const std::vector<ZipListed> listed = ListedByLibzip(path, 1 << 20);
    ASSERT_EQ(listed.size(), 3U) << "libzip refused it";
    EXPECT_EQ(listed[0].name, "01/big.pdf");
    EXPECT_EQ(listed[0].size, bigSize);
    EXPECT_EQ(listed[1].name, "01/after.pdf");
    EXPECT_EQ(listed[1].bytes, "%PDF-1.4 after the big one\n");
    EXPECT_EQ(listed[2].name, "reports.csv");
    EXPECT_NE(listed[2].bytes.find(",big.pdf,4294967306,pdf,01/big.pdf\r\n"), std::string::npos)
        << listed[2].bytes;

    const auto [read, printed] = ListedByPython(path);
    EXPECT_TRUE(read) << printed;
    EXPECT_NE(printed.find("01/big.pdf 4294967306 0\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("01/after.pdf 27 42949673"), std::string::npos) << printed;
    // The big file's CRC, over all its bytes.
    const auto [tested, said] = TestedByUnzip(path);
    EXPECT_TRUE(tested) << said;
}

}  // namespace
