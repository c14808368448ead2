/*
 * Reads a multipart/form-data body that arrives in pieces, collecting plain fields in memory and
 * handing a file's bytes on as they come. BoundaryOf takes the boundary from the Content-Type
 * value, and a reader built with it is fed the body in order. Feed appends each piece to pending_
 * and repeats Step, which moves from the preamble to a delimiter, a part's head and its body, then
 * round again until the closing delimiter. A file part reaches Files as Open, its Writes, then
 * Close. An error passes through Fail and is final for the reader.
 */
#include "multipart.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

// RFC 2046's limit. It also bounds what a body must hold back between pieces: a delimiter is at
// most 4 + 70 = 74 bytes, so at most 73 wait.
constexpr std::size_t MAX_BOUNDARY = 70;
constexpr std::string_view CRLF = "\r\n";
constexpr std::string_view BLANK_LINE = "\r\n\r\n";

bool SameLetters(std::string_view a, std::string_view b)
{
    // The casts matter: tolower is undefined for a negative char, and the client may send bytes
    // above 0x7F.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                   std::tolower(static_cast<unsigned char>(y));
           });
}

// The result is a view into the caller's text, so it lives no longer than that text does.
std::string_view Trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// RFC 2046's bchars.
bool IsBoundaryCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
        std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

// The parameters of a field's value ("form-data; name=\"a\"; filename=\"b\""),
// after its first item; a quoted value ends at the next quote, as browsers
// write them (a quote within is sent as %22). False where one is cut.
bool ReadParameters(std::string_view value, std::map<std::string, std::string>& out)
{
    // With no semicolon there are no parameters, and the result is true with `out` left as it was.
    std::size_t at = value.find(';');
    while (at != std::string_view::npos && at < value.size()) {
        ++at;
        const auto equals = value.find('=', at);
        if (equals == std::string_view::npos) {
            // Blank text after a last semicolon is accepted, as in "form-data; name=a;", but a
            // trailing word without an equals sign is not.
            return Trimmed(value.substr(at)).empty();
        }
        std::string name(Trimmed(value.substr(at, equals - at)));
        // Names are lowered here so that callers can look up "name", "filename" and "boundary"
        // directly, however the client spelled them.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::size_t next = equals + 1;
        while (next < value.size() && (value[next] == ' ' || value[next] == '\t')) {
            ++next;
        }
        std::string parameter;
        if (next < value.size() && value[next] == '"') {
            const auto close = value.find('"', next + 1);
            if (close == std::string_view::npos) {
                return false;
            }
            parameter = value.substr(next + 1, close - next - 1);
            // The search resumes from the closing quote, so a semicolon inside the quotes does not
            // split the value: name="a;b" gives a;b.
            at = value.find(';', close);
        } else {
            at = value.find(';', next);
            parameter = Trimmed(value.substr(next, at == std::string_view::npos ? value.npos : at - next));
        }
        // emplace keeps the first value where a parameter is repeated.
        out.emplace(std::move(name), std::move(parameter));
    }
    return true;
}

struct PartHead {
    std::string name;  // cppcheck-suppress unusedStructMember ; read through the optional
    // Present but empty for filename="", which browsers send when no file was chosen; such a part
    // still counts as a file.
    std::optional<std::string> fileName;
};

// A part's head: its Content-Disposition names it, and a file by its
// name; the other fields (a Content-Type the client chose) are not heeded.
std::optional<PartHead> PartHeadOf(std::string_view head)
{
    std::optional<PartHead> part;
    while (!head.empty()) {
        const auto end = head.find(CRLF);
        const std::string_view line = head.substr(0, end);
        // The last line has no CR LF after it; npos + 2 would wrap round to 1 and read the head
        // again from its second byte.
        head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
        // The line was cut at the first CR LF, so a CR or LF found here stands alone.
        if (line.find_first_of("\r\n") != std::string_view::npos) {
            return std::nullopt;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            return std::nullopt;
        }
        if (!SameLetters(Trimmed(line.substr(0, colon)), "content-disposition")) {
            continue;
        }
        const std::string_view value = Trimmed(line.substr(colon + 1));
        std::map<std::string, std::string> parameters;
        // A second Content-Disposition is refused, so a part cannot have two names. ReadParameters
        // must run before the lookup of "name", since it fills the map.
        if (part || !SameLetters(Trimmed(value.substr(0, value.find(';'))), "form-data") ||
            !ReadParameters(value, parameters) || !parameters.contains("name")) {
            return std::nullopt;
        }
        part = PartHead{parameters.at("name"), std::nullopt};
        if (const auto file = parameters.find("filename"); file != parameters.end()) {
            part->fileName = file->second;
        }
    }
    // Still empty where no Content-Disposition came, which ReadHead treats as malformed.
    return part;
}

}  // namespace

std::optional<std::string> BoundaryOf(std::string_view contentType)
{
    if (!SameLetters(Trimmed(contentType.substr(0, contentType.find(';'))), "multipart/form-data")) {
        return std::nullopt;
    }
    std::map<std::string, std::string> parameters;
    if (!ReadParameters(contentType, parameters)) {
        return std::nullopt;
    }
    const auto found = parameters.find("boundary");
    if (found == parameters.end()) {
        return std::nullopt;
    }
    const std::string& boundary = found->second;
    if (boundary.empty() || boundary.size() > MAX_BOUNDARY || boundary.back() == ' ' ||
        !std::all_of(boundary.begin(), boundary.end(), IsBoundaryCharacter)) {
        return std::nullopt;
    }
    return boundary;
}

// The body is read as if it began with CR LF, so that the first delimiter
// is found as every other is.
MultipartReader::MultipartReader(const std::string& boundary, const MultipartLimits& limits)
    : delimiter_("\r\n--" + boundary)
    , limits_(limits)
    , pending_(CRLF)
{
}

// Returns false so that a caller can fail and return in one expression. Clearing pending_
// invalidates views into it, so callers must not use theirs afterwards.
bool MultipartReader::Fail(MultipartError error)
{
    state_ = State::Failed;
    error_ = error;
    pending_.clear();
    return false;
}

// True says only that nothing is wrong so far, not that the closing delimiter has come.
bool MultipartReader::Feed(std::string_view piece, Files& files)
{
    if (state_ == State::Failed) {
        return false;
    }
    if (state_ == State::Done) {
        return true;  // the epilogue, which says nothing
    }
    pending_ += piece;
    for (bool more = true; more;) {
        more = false;
        if (!Step(files, more)) {
            return false;
        }
    }
    // What is left is less than a delimiter or a part's head: the piece's
    // room goes back, so that an upload waiting for its next holds little.
    pending_.shrink_to_fit();
    return true;
}

// One step on what is pending; `more` where another may follow at once.
bool MultipartReader::Step(Files& files, bool& more)
{
    switch (state_) {
    case State::Preamble: {
        const auto found = pending_.find(delimiter_);
        if (found != std::string::npos) {
            if (preamble_ + found > limits_.headBytes) {
                return Fail(MultipartError::Malformed);
            }
            pending_.erase(0, found + delimiter_.size());
            state_ = State::AfterDelimiter;
            more = true;
            return true;
        }
        // A delimiter may be cut between two pieces, so its length less one stays pending. For
        // boundary "abc" the delimiter is 7 bytes and 6 are kept; whatever precedes them cannot
        // begin a match and is only counted.
        const std::size_t keep = std::min(pending_.size(), delimiter_.size() - 1);
        preamble_ += pending_.size() - keep;
        pending_.erase(0, pending_.size() - keep);
        return preamble_ <= limits_.headBytes || Fail(MultipartError::Malformed);
    }
    case State::AfterDelimiter: {
        // Spaces may pad a delimiter's line (RFC 2046 §5.1.1).
        const auto first = pending_.find_first_not_of(" \t");
        // Padding stays in pending_ until the line is decided, so without this limit endless
        // spaces would make it grow.
        if ((first == std::string::npos ? pending_.size() : first) > limits_.headBytes) {
            return Fail(MultipartError::Malformed);
        }
        // Both bytes are needed to tell "--" from CR LF; until then the state stays and the next
        // piece is awaited.
        if (first == std::string::npos || pending_.size() < first + 2) {
            return true;
        }
        const std::string_view after = std::string_view(pending_).substr(first, 2);
        if (after == "--") {
            state_ = State::Done;
            pending_.clear();
            // A body that closes before any part is an error, and Fail replaces the Done state
            // just set.
            if (parts_ == 0) {
                return Fail(MultipartError::Malformed);
            }
            return true;
        }
        // A longer word that begins with the delimiter ends up here: with boundary "abc", a
        // content line "--abcd" is refused, not taken as content.
        if (after != CRLF) {
            return Fail(MultipartError::Malformed);
        }
        pending_.erase(0, first + 2);
        state_ = State::Head;
        more = true;
        return true;
    }
    case State::Head:
        return ReadHead(files, more);
    case State::Body:
        return ReadBody(files, more);
    case State::Done:
    case State::Failed:
        break;
    }
    return true;
}

bool MultipartReader::ReadHead(Files& files, bool& more)
{
    // A head of no fields is its blank line alone.
    const auto end = pending_.starts_with(CRLF) ? 0 : pending_.find(BLANK_LINE);
    if (end == std::string::npos) {
        // Not over the limit until the blank line could not end within it.
        return pending_.size() < limits_.headBytes + BLANK_LINE.size() || Fail(MultipartError::Malformed);
    }
    if (end > limits_.headBytes) {
        return Fail(MultipartError::Malformed);
    }
    if (++parts_ > limits_.parts) {
        return Fail(MultipartError::TooManyParts);
    }
    const std::optional<PartHead> head = PartHeadOf(std::string_view(pending_).substr(0, end));
    if (!head) {
        return Fail(MultipartError::Malformed);
    }
    pending_.erase(0, end == 0 ? CRLF.size() : end + BLANK_LINE.size());
    inFile_ = head->fileName.has_value();
    partBytes_ = 0;
    // Close follows only once the part's ending delimiter is found, so an upload that fails midway
    // leaves Files with an Open and no Close.
    if (inFile_ && !files.Open(head->name, *head->fileName)) {
        return Fail(MultipartError::Refused);
    }
    fieldName_ = inFile_ ? std::string() : head->name;
    field_.clear();
    state_ = State::Body;
    more = true;
    return true;
}

bool MultipartReader::ReadBody(Files& files, bool& more)
{
    const auto found = pending_.find(delimiter_);
    if (found == std::string::npos) {
        // What may be the start of a delimiter waits for the next piece.
        const std::size_t keep = std::min(pending_.size(), delimiter_.size() - 1);
        const std::size_t ready = pending_.size() - keep;
        // Take gets a view into pending_, so the erase has to come after it.
        if (!Take(std::string_view(pending_).substr(0, ready), files)) {
            return false;
        }
        pending_.erase(0, ready);
        return true;
    }
    if (!Take(std::string_view(pending_).substr(0, found), files)) {
        return false;
    }
    pending_.erase(0, found + delimiter_.size());
    if (inFile_ && !files.Close()) {
        return Fail(MultipartError::Refused);
    }
    if (!inFile_) {
        fields_.emplace(std::move(fieldName_), std::move(field_));
    }
    state_ = State::AfterDelimiter;
    more = true;
    return true;
}

bool MultipartReader::Take(std::string_view bytes, Files& files)
{
    if (bytes.empty()) {
        // An empty file is thus opened and closed without a Write.
        return true;
    }
    // Counted before anything is stored or written, so the bytes that would pass the limit are not
    // handed on, though earlier ones of the same file already were. A part of exactly the limit is
    // accepted.
    partBytes_ += bytes.size();
    if (!inFile_) {
        if (partBytes_ > limits_.fieldBytes) {
            return Fail(MultipartError::FieldTooLarge);
        }
        field_ += bytes;
        return true;
    }
    if (partBytes_ > limits_.fileBytes) {
        return Fail(MultipartError::FileTooLarge);
    }
    return files.Write(bytes) || Fail(MultipartError::Refused);
}
