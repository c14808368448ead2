// A multipart/form-data body (RFC 7578) read as it comes, a piece at a
// time: every part's head and every count bounded, a file's bytes handed
// on as they arrive and never gathered, a field's kept whole up to a limit.
// Written here: no library of the system parses multipart as a stream.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

struct MultipartLimits {
    std::size_t parts = 16;
    std::size_t headBytes = 1024;  // of one part's head, and of a preamble
    std::size_t fieldBytes = 8192;  // a part that is no file, whole
    std::size_t fileBytes = std::size_t{20} * 1024 * 1024;
};

enum class MultipartError { None, Malformed, TooManyParts, FieldTooLarge, FileTooLarge, Refused };

// The boundary that a Content-Type of multipart/form-data names (RFC 2046
// §5.1.1: 1 to 70 characters of its set); none where it is another type
// or no such boundary.
std::optional<std::string> BoundaryOf(std::string_view contentType);

class MultipartReader {
public:
    // What takes the files' parts, in order: a file opened, its bytes, its
    // end. Any of them false refuses the body (Error() is then Refused).
    class Files {
    public:
        virtual ~Files() = default;
        // `fileName` as the client sent it: a display name at most, never a path.
        virtual bool Open(const std::string& field, const std::string& fileName) = 0;
        virtual bool Write(std::string_view bytes) = 0;
        virtual bool Close() = 0;
    };

    MultipartReader(const std::string& boundary, const MultipartLimits& limits);

    // Reads one more piece; false once the body is refused or malformed.
    bool Feed(std::string_view piece, Files& files);
    // The closing delimiter has been read: the body is whole.
    bool Done() const { return state_ == State::Done; }
    MultipartError Error() const { return error_; }
    // The parts that are no files, by name (the first of a name).
    const std::map<std::string, std::string>& Fields() const { return fields_; }

private:
    enum class State { Preamble, AfterDelimiter, Head, Body, Done, Failed };
    bool Fail(MultipartError error);
    bool Step(Files& files, bool& more);
    bool ReadHead(Files& files, bool& more);
    bool ReadBody(Files& files, bool& more);
    bool Take(std::string_view bytes, Files& files);

    std::string delimiter_;  // CR LF "--" boundary
    MultipartLimits limits_;
    State state_ = State::Preamble;
    MultipartError error_ = MultipartError::None;
    std::string pending_;  // what is read and not yet handled: less than a delimiter, or a head
    std::size_t preamble_ = 0;
    std::size_t parts_ = 0;
    bool inFile_ = false;
    std::size_t partBytes_ = 0;
    std::string fieldName_;
    std::string field_;
    std::map<std::string, std::string> fields_;
};
