/*
 * Reads a zip back through libzip, `unzip -t` and Python's zipfile, so that a test can compare
 * what each finds. The two libzip overloads differ only in how they open the archive; both then
 * walk its directory in one shared helper, which returns all the entries or none. The other two
 * run a shell command and hand back its verdict with its output.
 */
#include "zip_readers.h"

#include <zip.h>

#include <cstdint>
#include <cstdio>

namespace {

std::vector<ZipListed> Listed(zip_t* archive, std::uint64_t readUnder)
{
    std::vector<ZipListed> listed;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0) {
            // One bad entry discards those already listed, so a caller sees no partial list; an
            // archive without entries gives the same empty result.
            return {};
        }
        ZipListed entry{stat.name, stat.size, {}};
        if (stat.size < readUnder) {
            zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
            // The spare byte shows up an entry longer than its stated size, and gives an empty
            // entry a buffer: size 0 asks for 1 byte, must get 0, and is cut back to 0.
            entry.bytes.resize(stat.size + 1);
            const zip_int64_t read =
                file == nullptr ? -1 : zip_fread(file, entry.bytes.data(), stat.size + 1);
            // Read past the end, where libzip compares the CRC.
            const zip_int64_t after = file == nullptr ? -1 : zip_fread(file, entry.bytes.data(), 1);
            if (file != nullptr) {
                zip_fclose(file);
            }
            if (read != static_cast<zip_int64_t>(stat.size) || after != 0) {
                return {};
            }
            entry.bytes.resize(stat.size);
        }
        listed.push_back(std::move(entry));
    }
    return listed;
}

// What the command prints, both streams, and whether it exited 0.
std::pair<bool, std::string> RunCommand(const std::string& command)
{
    std::string printed;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return {false, "cannot run " + command};
    }
    char buffer[4096];
    // Drained to the end before pclose, or a command with much output could block on a full pipe.
    for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        printed.append(buffer, got);
    }
    return {pclose(pipe) == 0, printed};
}

}  // namespace

std::vector<ZipListed> ListedByLibzip(const std::filesystem::path& zip, std::uint64_t readUnder)
{
    zip_t* archive = zip_open(zip.string().c_str(), ZIP_RDONLY | ZIP_CHECKCONS, nullptr);
    if (archive == nullptr) {
        return {};
    }
    std::vector<ZipListed> listed = Listed(archive, readUnder);
    zip_discard(archive);
    return listed;
}

std::vector<ZipListed> ListedByLibzip(const std::string& zip)
{
    zip_error_t error;
    // The 0 leaves the bytes owned by `zip`, which must outlive the archive.
    zip_source_t* source = zip_source_buffer_create(zip.data(), zip.size(), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        // The archive takes over the source only when opening succeeds.
        zip_source_free(source);
        return {};
    }
    std::vector<ZipListed> listed = Listed(archive, UINT64_MAX);
    zip_discard(archive);
    return listed;
}

std::pair<bool, std::string> TestedByUnzip(const std::filesystem::path& zip)
{
    auto [tested, said] = RunCommand("unzip -t '" + zip.string() + "'");
    return {tested && said.find("No errors detected") != std::string::npos, said};
}

std::pair<bool, std::string> ListedByPython(const std::filesystem::path& zip)
{
    // An exception in the script makes Python exit nonzero, so the result is false and the
    // traceback is in the text.
    return RunCommand("/usr/bin/python3 -c 'import sys, zipfile\n"
                      "z = zipfile.ZipFile(sys.argv[1])\n"
                      "for i in z.infolist():\n"
                      "    if i.file_size < 1 << 20: z.read(i)\n"
                      "    print(i.filename, i.file_size, i.header_offset)\n' '" +
                      zip.string() + "'");
}
