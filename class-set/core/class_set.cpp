#include "class_set.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include "csv.h"
#include "grade.h"
#include "plan.h"
#include "stamp.h"
#include "text.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* KEY_FILE = "answers.csv";
// A file of its own: a lock on the key itself would stay with the old file that WriteWholeFile's
// rename replaces.
constexpr const char* KEY_LOCK_FILE = "answers.csv.lock";
constexpr const char* PROGRAM_FILE = "Tamrel1.exe";

bool AllDigits(const std::string& name)
{
    // The search finds nothing wrong in an empty name either, hence the first test: "12" passes,
    // "12a" and "" do not.
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// A sibling of the target, so that a later rename stays within one folder; the random number keeps
// two writers apart. For answers.csv, ".part." and 7 it gives answers.csv.part.7.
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
    // A copy would remove the folder even after the original was released.
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;
    ~FolderGuard()
    {
        // The removal reports into this instead of throwing: the destructor may run while another
        // exception unwinds, and a second one would end the program.
        std::error_code ignored;
        if (!folder_.empty()) {
            fs::remove_all(folder_, ignored);
        }
    }
    void Release() { folder_.clear(); }

private:
    fs::path folder_;
};

// Lets through a target that is missing, an empty folder, or a set when `force` is given. A file,
// or a folder of other things, is refused even with `force`, since the whole folder is replaced
// later.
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
            throw InputError(
                "", fs::exists(target / KEY_FILE) ? Text::SetAlreadyThere : Text::KeylessSetThere, {label});
        }
    } else if (!fs::is_empty(target)) {
        throw InputError("", Text::FolderNotEmpty, {label});
    }
}

// Expects a complete staging folder beside the target. An existing target is moved aside first,
// because a rename does not replace a folder that has files in it, and is deleted only once the
// new set stands in its place.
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
        // The old set goes back under its name before the fault is passed on; the staging folder
        // is left to the caller's guard.
        fs::rename(old, target);
        throw;
    }
    fs::remove_all(old);
}

// What a folder without its key is, as make sees it too: nothing, an empty
// folder, a set whose key was moved away, or a folder of other files.
Text FolderWithoutKey(const fs::path& folder)
{
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        return Text::NoSetFolder;
    }
    // Asked before HoldsClassSet, which would find nothing in an empty folder and so give the less
    // exact NotASet.
    if (fs::is_empty(folder, error)) {
        return Text::EmptyNotASet;
    }
    return HoldsClassSet(folder) ? Text::SetWithoutKey : Text::NotASet;
}

// A key that is not there is a folder that is not a set: the tool and the
// class server both read it by its path, and both say what to do.
[[noreturn]] void RefuseUnreadable(const fs::path& path)
{
    std::error_code error;
    if (path.filename() == KEY_FILE && !fs::exists(path, error)) {
        // A bare "answers.csv" has an empty parent path, so the current folder is named instead.
        const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
        throw InputError("", FolderWithoutKey(folder), {PathText(folder)});
    }
    const Text fault = !fs::exists(path, error) ? Text::FileMissing
        : fs::is_directory(path, error)         ? Text::FileIsFolder
                                                : Text::FileDenied;
    throw InputError("", fault, {PathText(path)});
}

}  // namespace

std::string PathText(const fs::path& path)
{
    // The UTF-8 form is asked for by name, since the plain narrow string of a path on Windows is
    // in the system's code page.
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

fs::path PathFromText(std::string_view utf8)
{
    // The char8_t string tells the path that the bytes are UTF-8; plain char would be read in the
    // platform's own narrow encoding.
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

bool HoldsClassSet(const fs::path& folder)
{
    if (fs::exists(folder / KEY_FILE)) {
        return true;
    }
    // Without a key, one subfolder named in digits is enough. The iterator throws on a folder that
    // it cannot open, so the callers here first check that it is a directory.
    return std::any_of(fs::directory_iterator(folder), fs::directory_iterator(),
                       [](const fs::directory_entry& entry) {
                           return entry.is_directory() && AllDigits(entry.path().filename().string());
                       });
}

std::string ReadWholeFile(const fs::path& path)
{
    // Binary, because text mode on Windows would change line ends, and a program's bytes must come
    // through exactly.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        RefuseUnreadable(path);
    }
    // In blocks: a character at a time cost a start of 9,999 programs a
    // seventh of a second.
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) {
        RefuseUnreadable(path);
    }
    return std::move(bytes).str();
}

void WriteWholeFile(const fs::path& path, std::string_view bytes, bool ownerOnly)
{
    const fs::path temporary = Beside(path, ".part.");
    {
        // Made before any byte is written, so that the contents are never in a file with wider
        // access; the truncating open below keeps the mode of a file already there.
        if (ownerOnly && !MakePrivateFile(temporary)) {
            throw InputError("", Text::CannotWrite, {PathText(path)});
        }
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closed before the check, so that a failure to flush the last bytes shows in the stream's
        // state; the sync then comes before the rename.
        out.close();
        if (!out || !SyncFile(temporary)) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw InputError("", Text::CannotWrite, {PathText(path)});
        }
    }
    // A file replaced keeps its owner, group and mode (a key of a service's
    // user, rewritten by root, stays readable by the service), or is refused.
    std::error_code replaced;
    // A path with nothing at it yet has no owner or mode to keep and goes on to the rename.
    const fs::file_status before = fs::status(path, replaced);
    if (!replaced && fs::exists(before)) {
        // The replaced file's mode wins over `ownerOnly`: a key of mode 640 is still 640 after it
        // is rewritten.
        fs::permissions(temporary, before.permissions(), replaced);
        if (replaced || !KeepOwner(path, temporary)) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw InputError("", Text::CannotKeepOwner, {PathText(path)});
        }
    }
    std::error_code renamed;
    fs::rename(temporary, path, renamed);
    if (renamed) {
        // A file held open (a workbook in Excel, on Windows) stays as it was:
        // the folder took the new file, so another program has this one.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        if (IsHeldFault(renamed)) {
            throw FileHeldError(path);
        }
        throw fs::filesystem_error("rename", path, renamed);
    }
}

FileHeldError::FileHeldError(const fs::path& held)
    : InputError("", Text::FileHeld, {PathText(held)})
    , path(held)
{
}

Notice SystemFault(const fs::path& path, std::error_code code)
{
    static constexpr std::pair<std::errc, Text> WORDS[] = {
        {std::errc::permission_denied, Text::FaultDenied},
        {std::errc::operation_not_permitted, Text::FaultDenied},
        {std::errc::device_or_resource_busy, Text::FaultDenied},
        {std::errc::no_space_on_device, Text::FaultNoSpace},
        {std::errc::read_only_file_system, Text::FaultReadOnly},
        {std::errc::no_such_file_or_directory, Text::FaultMissing},
    };
    // A held fault starts as FaultDenied, so that it has those words even where its code matches
    // no row of the table.
    Text text = IsHeldFault(code) ? Text::FaultDenied : Text::FileSystemFault;
    for (const auto& [kind, words] : WORDS) {
        // Comparing with a std::errc goes by meaning, so a system's own code matches its portable
        // kind. On Linux a full disk, code 28, gives FaultNoSpace and "28".
        if (code == kind) {
            text = words;
        }
    }
    return {"", text, {PathText(path), std::to_string(code.value())}};
}

// `request.layout` must be set wherever there are variants, as it is dereferenced for each. The
// rows come back in the order of `variants`.
std::vector<KeyRow> MakeClassSet(const SetRequest& request, const std::vector<Variant>& variants)
{
    RefuseUnlessReplaceable(request);
    if (!request.target.parent_path().empty()) {
        fs::create_directories(request.target.parent_path());
    }
    const fs::path staging = Beside(request.target, ".new.");
    fs::create_directory(staging);
    // Made once the staging folder exists: from here on, a throw from any step takes the half-made
    // set with it.
    FolderGuard guard(staging);

    std::vector<KeyRow> key;
    key.reserve(variants.size());
    for (const Variant& variant : variants) {
        const std::string program =
            StampProgram(request.program, *request.layout, variant.password, variant.mask);
        fs::create_directory(staging / variant.number);
        WriteWholeFile(staging / variant.number / PROGRAM_FILE, program);
        // The hash is of the stamped bytes just written, not of the template, so it differs with
        // the variant's password and mask.
        key.push_back({variant, Sha256Hex(program)});
    }
    WriteWholeFile(staging / KEY_FILE, FormatKey(key), true);
    WriteWholeFile(staging / SECRET_FILE, std::string(request.secret) + "\n", true);
    MoveIntoPlace(staging, request.target);
    // Only after the move: if that throws, the guard still has a staging folder to remove.
    guard.Release();
    return key;
}

namespace {

// Takes no lock itself: a caller that writes the key back must hold the lock from before this read
// until after the write.
std::vector<KeyRow> ReadSetKey(const fs::path& set)
{
    // A folder without a key is refused by the reading, saying how to make a set.
    const fs::path key = set / KEY_FILE;
    return ReadKey(ReadWholeFile(key), PathText(key));
}

// The secret of a set made by this version; none in an older one's.
std::optional<std::string> ReadSetSecret(const fs::path& set)
{
    const fs::path path = set / SECRET_FILE;
    std::error_code error;
    if (!fs::exists(path, error)) {
        return std::nullopt;
    }
    const std::string bytes = ReadWholeFile(path);
    // Cuts the white space at the end, such as the newline that MakeClassSet adds: in "abc\n" the
    // last other character is at 2, so 3 are kept. Where there is none, npos + 1 wraps to 0 and
    // the empty text goes to IsSecret.
    std::string secret = bytes.substr(0, bytes.find_last_not_of(" \t\r\n") + 1);
    if (!IsSecret(secret)) {
        throw InputError(PathText(path) + ": ", Text::NotASecret);
    }
    return secret;
}

// The password and mask of a variant added later, unlike the others': from
// the set's secret and its number, or, where the set has no secret, from
// the system's random source, like the codes.
VariantDraw NewVariantDraw(const fs::path& set, const std::vector<KeyRow>& key, const std::string& number)
{
    const auto taken = [&](const std::string& password) {
        return std::any_of(key.begin(), key.end(),
                           [&](const KeyRow& row) { return row.variant.password == password; });
    };
    if (const std::optional<std::string> secret = ReadSetSecret(set)) {
        return DrawVariant(*secret, std::stoi(number), taken);
    }
    VariantDraw draw;
    do {
        draw.password = DrawString(PASSWORD_ALPHABET, 5, SystemRandom);
    } while (taken(draw.password));
    // The remainder is 0 to 254, so the mask is 1 to 255 and never 0: a draw of 510 gives 1, and
    // 254 gives 255.
    draw.mask = static_cast<int>(SystemRandom() % 255) + 1;
    return draw;
}

// An id that is a student's number would sign in as that student.
void RefuseIdOfNumber(const std::vector<KeyRow>& key, const std::string& id, const std::string& place)
{
    // Compared as NumberKey gives them, not as typed; an id for which it gives nothing matches no
    // row.
    const std::string number = NumberKey(id);
    const auto owner = std::find_if(key.begin(), key.end(), [&](const KeyRow& r) {
        return !number.empty() && NumberKey(r.variant.number) == number;
    });
    if (owner != key.end()) {
        throw InputError(place, Text::IdIsNumberOf, {id, owner->variant.number, owner->variant.student});
    }
    if (LooksLikeFormula(id)) {
        throw InputError(place, Text::IdLooksLikeFormula, {id, "--id"});
    }
}

// The number after the last, as wide as the others; past any that an
// earlier id is, which would take the new student's sign-in.
std::string NextNumber(const std::vector<KeyRow>& key)
{
    // With no rows the result is "01"; after "09" comes "10", and after "99" comes "100". Each
    // number in the key must be one that stoi can read, or it throws.
    int last = 0;
    std::size_t width = 2;
    for (const KeyRow& r : key) {
        last = std::max(last, std::stoi(r.variant.number));
        width = std::max(width, r.variant.number.size());
    }
    const auto isAnId = [&](const std::string& number) {
        return std::any_of(key.begin(), key.end(),
                           [&](const KeyRow& r) { return NumberKey(r.variant.id) == NumberKey(number); });
    };
    std::string number;
    do {
        number = std::to_string(++last);
        // The comparison guards the subtraction, which is unsigned: "100" at width 2 would
        // otherwise wrap to a huge count of zeros.
        number.insert(0, width > number.size() ? width - number.size() : 0, '0');
    } while (isAnId(number));
    return number;
}

}  // namespace

KeyRow NewAccessCode(const fs::path& set, std::string_view number)
{
    // Taken before the key is read: two changes at once would otherwise start from the same rows,
    // and the later write would undo the earlier one.
    const FileLock lock(set / KEY_LOCK_FILE);
    std::vector<KeyRow> key = ReadSetKey(set);
    const KeyRow* found = FindStudent(key, number);
    if (found == nullptr) {
        throw InputError(PathText(set / KEY_FILE) + ": ", Text::NoStudentNumbered, {std::string(number)});
    }
    // Turns the read-only pointer into a place in `key` that can be changed, which holds only
    // because `found` points into this same vector.
    const auto row = key.begin() + (found - key.data());
    std::string code;
    do {
        // Drawn again only if it equals the student's present code, so that the old one surely
        // stops being the row's code.
        code = MakeAccessCode(SystemRandom);
    } while (code == row->variant.code);
    row->variant.code = code;
    WriteWholeFile(set / KEY_FILE, FormatKey(key), true);
    return *row;
}

KeyRow AddStudent(const fs::path& set, const std::string& name, const std::string& id,
                  const std::string& email, std::string_view program, const StampLayout& layout)
{
    const FileLock lock(set / KEY_LOCK_FILE);
    std::vector<KeyRow> key = ReadSetKey(set);
    RefuseIdOfNumber(key, id, PathText(set / KEY_FILE) + ": ");
    const bool ids =
        std::any_of(key.begin(), key.end(), [](const KeyRow& r) { return !r.variant.id.empty(); });
    const auto taken = std::find_if(key.begin(), key.end(), [&](const KeyRow& r) {
        return (!id.empty() && r.variant.id == id) || (!ids && id.empty() && r.variant.student == name);
    });
    if (taken != key.end()) {
        throw InputError(PathText(set / KEY_FILE) + ": ", Text::AlreadyInSet,
                         {id.empty() ? name : id, taken->variant.number});
    }
    if (key.size() >= static_cast<std::size_t>(MAX_VARIANTS)) {
        throw InputError(PathText(set) + ": ", Text::TooManyStudents,
                         {std::to_string(key.size() + 1), std::to_string(MAX_VARIANTS)});
    }
    const std::string number = NextNumber(key);
    VariantDraw draw = NewVariantDraw(set, key, number);
    Variant variant{number, std::move(draw.password),     draw.mask, name,
                    id,     MakeAccessCode(SystemRandom), email};
    const std::string stamped = StampProgram(program, layout, variant.password, variant.mask);
    const fs::path folder = set / number;
    fs::create_directory(folder);
    FolderGuard guard(folder);
    // Added by root in a service's set: the set's owner's, as its other students' are.
    (void)KeepOwner(set, folder);
    WriteWholeFile(folder / PROGRAM_FILE, stamped);
    (void)KeepOwner(set, folder / PROGRAM_FILE);
    key.push_back({variant, Sha256Hex(stamped)});
    WriteWholeFile(set / KEY_FILE, FormatKey(key), true);
    guard.Release();
    return key.back();
}

std::string ProgramArch(std::string_view program)
{
    const auto byte = [&](std::size_t at) {
        // A place past the end reads as 0, so the offset below can be put together before the size
        // is checked. The cast to unsigned char keeps bytes of 0x80 and up from turning negative.
        return at < program.size() ? static_cast<std::uint32_t>(static_cast<unsigned char>(program[at])) : 0U;
    };
    const std::size_t header = byte(0x3C) | byte(0x3D) << 8U | byte(0x3E) << 16U | byte(0x3F) << 24U;
    // The 6 bytes are the 4 of the signature and the 2 of the machine field. The signature's
    // length is given because a plain literal would end at its first zero byte.
    if (program.size() < 0x40 || program.substr(0, 2) != "MZ" || header + 6 > program.size() ||
        program.substr(header, 4) != std::string_view("PE\0\0", 4)) {
        return {};
    }
    // Low byte first: 0x64 followed by 0x86 makes 0x8664, which is "x64".
    const std::uint32_t machine = byte(header + 4) | byte(header + 5) << 8U;
    return machine == 0x8664 ? "x64" : machine == 0x014C ? "x86" : "";
}
