// What a report's document check costs: libzip reading a directory of
// 225,000 entries (what the end-record bound spares the file worker), the
// bound itself, and a whole check of a document at the bounds.
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "class-server/core/reports.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A DOCX of `entries` empty pictures named `stem`N.png, stored.
void MakeDocument(const fs::path& path, std::size_t entries, const std::string& stem)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    const std::string types = "<Types/>";
    const std::string document = "<w:document/>";
    auto add = [archive](const std::string& name, const std::string& bytes) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    };
    add("[Content_Types].xml", types);
    add("word/document.xml", document);
    for (std::size_t i = 2; i < entries; ++i) {
        add("word/media/" + stem + std::to_string(i) + ".png", "");
    }
    zip_close(archive);
}

// The peak of the process's resident memory, in KB.
long PeakKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string TailOf(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    const auto size = static_cast<std::streamoff>(fs::file_size(path));
    const std::streamoff from =
        std::max<std::streamoff>(0, size - static_cast<std::streamoff>(ZIP_TAIL_BYTES));
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    file.seekg(from);
    file.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    return tail;
}

// Opens the document and looks at every entry's name, as the check does.
void Check(const char* what, const fs::path& path)
{
    const long before = PeakKb();
    const auto start = Clock::now();
    const bool bounded = ZipDirectoryIsBounded(TailOf(path));
    const double bound = MillisecondsSince(start);
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    const zip_int64_t entries = archive == nullptr ? 0 : zip_get_num_entries(archive, 0);
    std::size_t macros = 0;
    for (zip_int64_t i = 0; i < entries; ++i) {
        macros += IsMacroPart(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0)) ? 1U : 0U;
    }
    zip_discard(archive);
    std::printf(
        "%-34s %7lld entries, %5.1f MB: the bound %s in %.2f ms; libzip's open and every name %6.1f ms, "
        "+%ld KB at peak%s\n",
        what, static_cast<long long>(entries), static_cast<double>(fs::file_size(path)) / 1e6,
        bounded ? "takes it" : "refuses it", bound, MillisecondsSince(start) - bound, PeakKb() - before,
        macros == 0 ? "" : " (macros)");
}

}  // namespace

int main()
{
    const fs::path folder = fs::temp_directory_path() / ("bench-document-check-" + std::to_string(getpid()));
    fs::create_directories(folder);
    // Made by a child, so that the peak of this process is the checks' own.
    const pid_t maker = fork();
    if (maker == 0) {
        MakeDocument(folder / "bound.docx", MAX_DOCUMENT_ENTRIES, std::string(140, 'n'));
        MakeDocument(folder / "many.docx", 225000, "image");
        _exit(0);
    }
    int status = 0;
    waitpid(maker, &status, 0);
    Check("a document at the bounds", folder / "bound.docx");
    Check("a document of 225,000 entries", folder / "many.docx");
    fs::remove_all(folder);
    return 0;
}
