#include "zip_archive.h"

#include <zip.h>

#include <ctime>
#include <memory>
#include <stdexcept>

namespace {

// zlib's own default: a third of the time of the best (0.7 ms against 2.3
// for a student's program) for a few bytes more.
constexpr zip_uint32_t DEFLATE_LEVEL = 6;

// 2000-01-01 00:00 as the archive records it, whatever the time zone: a zip
// holds local times, which libzip works out from a time_t by the local
// zone. The archive then says nothing of when or where it was made, and a
// variant's zip has the same bytes from every server.
time_t FixedTime()
{
    std::tm fixed{};
    fixed.tm_year = 100;
    fixed.tm_mday = 1;
    fixed.tm_isdst = -1;
    return std::mktime(&fixed);
}

[[noreturn]] void Fail(zip_error_t* error)
{
    const std::string message = zip_error_strerror(error);
    zip_error_fini(error);
    throw std::runtime_error("libzip: " + message);
}

}  // namespace

std::string ZipOneFile(std::string_view name, std::string_view bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (target == nullptr) {
        Fail(&error);
    }
    zip_source_keep(target);  // read back after the archive is closed
    const std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> keep(target, zip_source_free);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        Fail(&error);
    }
    zip_source_t* file = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    const zip_int64_t index =
        file == nullptr ? -1 : zip_file_add(archive, std::string(name).c_str(), file, ZIP_FL_ENC_UTF_8);
    if (index < 0 || zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), FixedTime(), 0) != 0 ||
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, DEFLATE_LEVEL) !=
            0 ||
        zip_close(archive) != 0) {
        const std::string message = zip_strerror(archive);
        if (index < 0) {
            zip_source_free(file);
        }
        zip_discard(archive);
        throw std::runtime_error("libzip: " + message);
    }
    if (zip_source_open(target) != 0 || zip_source_seek(target, 0, SEEK_END) != 0) {
        throw std::runtime_error("libzip: the archive cannot be read back");
    }
    const zip_int64_t size = zip_source_tell(target);
    std::string archiveBytes(static_cast<std::size_t>(size), '\0');
    zip_source_seek(target, 0, SEEK_SET);
    if (zip_source_read(target, archiveBytes.data(), static_cast<zip_uint64_t>(size)) != size) {
        zip_source_close(target);
        throw std::runtime_error("libzip: the archive cannot be read back");
    }
    zip_source_close(target);
    return archiveBytes;
}
