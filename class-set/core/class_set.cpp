#include "class_set.h"

#include <algorithm>
#include <fstream>

#include "csv.h"
#include "plan.h"
#include "stamp.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* KEY_FILE = "answers.csv";
constexpr const char* PROGRAM_FILE = "Tamrel1.exe";

bool AllDigits(const std::string& name)
{
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

fs::path Beside(const fs::path& target, const char* what)
{
    return target.parent_path() / (target.filename().string() + what + std::to_string(SystemRandom()));
}

// Removes the folder it holds unless released: a set that fails half-way
// leaves nothing behind.
class FolderGuard {
public:
    explicit FolderGuard(fs::path folder)
        : folder_(std::move(folder))
    {
    }
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;
    ~FolderGuard()
    {
        std::error_code ignored;
        if (!folder_.empty()) {
            fs::remove_all(folder_, ignored);
        }
    }
    void Release() { folder_.clear(); }

private:
    fs::path folder_;
};

void RefuseUnlessReplaceable(const SetRequest& request)
{
    const fs::path& target = request.target;
    const std::string label = PathText(target);
    if (!fs::exists(target)) {
        return;
    }
    if (!fs::is_directory(target)) {
        throw InputError("", Text::NotAFolder, {label});
    }
    if (HoldsClassSet(target)) {
        if (!request.force) {
            throw InputError("", Text::SetAlreadyThere, {label});
        }
    } else if (!fs::is_empty(target)) {
        throw InputError("", Text::FolderNotEmpty, {label});
    }
}

void MoveIntoPlace(const fs::path& staging, const fs::path& target)
{
    if (!fs::exists(target)) {
        fs::rename(staging, target);
        return;
    }
    const fs::path old = Beside(target, ".old.");
    fs::rename(target, old);
    try {
        fs::rename(staging, target);
    } catch (const fs::filesystem_error&) {
        fs::rename(old, target);
        throw;
    }
    fs::remove_all(old);
}

// A key that is not there is a folder that is not a set: the tool and the
// class server both read it by its path, and both say how to make one.
[[noreturn]] void RefuseUnreadable(const fs::path& path)
{
    std::error_code error;
    const fs::path folder = path.parent_path();
    if (path.filename() == KEY_FILE && !fs::exists(path, error)) {
        if (!folder.empty() && !fs::is_directory(folder, error)) {
            throw InputError("", Text::NoSetFolder, {PathText(folder)});
        }
        throw InputError("", Text::NotASet, {PathText(folder.empty() ? fs::path(".") : folder)});
    }
    const Text fault = !fs::exists(path, error) ? Text::FileMissing
        : fs::is_directory(path, error)         ? Text::FileIsFolder
                                                : Text::FileDenied;
    throw InputError("", fault, {PathText(path)});
}

}  // namespace

std::string PathText(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

fs::path PathFromText(std::string_view utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

bool HoldsClassSet(const fs::path& folder)
{
    if (fs::exists(folder / KEY_FILE)) {
        return true;
    }
    return std::any_of(fs::directory_iterator(folder), fs::directory_iterator(),
                       [](const fs::directory_entry& entry) {
                           return entry.is_directory() && AllDigits(entry.path().filename().string());
                       });
}

std::string ReadWholeFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        RefuseUnreadable(path);
    }
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        RefuseUnreadable(path);
    }
    return bytes;
}

void WriteWholeFile(const fs::path& path, std::string_view bytes, bool ownerOnly)
{
    fs::path temporary = path;
    temporary += ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (ownerOnly) {
            fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write);
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw InputError("", Text::CannotWrite, {PathText(path)});
        }
    }
    fs::rename(temporary, path);
}

std::vector<KeyRow> MakeClassSet(const SetRequest& request, const std::vector<Variant>& variants)
{
    RefuseUnlessReplaceable(request);
    if (!request.target.parent_path().empty()) {
        fs::create_directories(request.target.parent_path());
    }
    const fs::path staging = Beside(request.target, ".new.");
    fs::create_directory(staging);
    FolderGuard guard(staging);

    std::vector<KeyRow> key;
    key.reserve(variants.size());
    for (const Variant& variant : variants) {
        const std::string program =
            StampProgram(request.program, *request.layout, variant.password, variant.mask);
        fs::create_directory(staging / variant.number);
        WriteWholeFile(staging / variant.number / PROGRAM_FILE, program);
        key.push_back({variant, Sha256Hex(program)});
    }
    WriteWholeFile(staging / KEY_FILE, FormatKey(key), true);
    MoveIntoPlace(staging, request.target);
    guard.Release();
    return key;
}
