// Fuzzes the multipart/form-data reader: the first input byte chooses the
// size of the pieces the rest is fed in, and what is read must be the same
// as when it comes whole (a delimiter, a head or a character cut between
// pieces changes nothing), within every limit; AddressSanitizer sees any
// read past a piece.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "class-server/core/multipart.h"

namespace {

constexpr MultipartLimits LIMITS{4, 64, 32, 256};

struct Recorded : MultipartReader::Files {
    std::vector<std::string> opened;
    std::vector<std::string> bytes;
    int closed = 0;

    bool Open(const std::string& field, const std::string& fileName) override
    {
        opened.push_back(field + "\n" + fileName);
        bytes.emplace_back();
        return true;
    }
    bool Write(std::string_view more) override
    {
        if (bytes.empty() || more.empty()) {
            std::abort();  // bytes outside a file, or an empty write
        }
        bytes.back() += more;
        return true;
    }
    bool Close() override
    {
        ++closed;
        return true;
    }
};

struct Outcome {
    Recorded files;
    MultipartError error = MultipartError::None;
    bool done = false;
    std::map<std::string, std::string> fields;
};

Outcome Read(const std::uint8_t* data, std::size_t size, std::size_t piece)
{
    Outcome outcome;
    MultipartReader reader("b0undary", LIMITS);
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t length = std::min(piece, size - at);
        // A piece of its own, exactly its size, for AddressSanitizer.
        const auto copy = std::make_unique<char[]>(length);
        std::copy(data + at, data + at + length, copy.get());
        if (!reader.Feed({copy.get(), length}, outcome.files)) {
            break;
        }
    }
    outcome.error = reader.Error();
    outcome.done = reader.Done();
    outcome.fields = reader.Fields();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = data[0] % 16 + 1;
    const Outcome whole = Read(data + 1, size - 1, size);
    const Outcome pieces = Read(data + 1, size - 1, piece);
    const bool failed = whole.error != MultipartError::None;
    // Where it failed, the pieces may have handed on less before it did.
    if (whole.error != pieces.error || whole.done != pieces.done ||
        (!failed &&
         (whole.files.opened != pieces.files.opened || whole.files.bytes != pieces.files.bytes ||
          whole.fields != pieces.fields))) {
        std::abort();
    }
    if (whole.files.opened.size() > LIMITS.parts || whole.fields.size() > LIMITS.parts) {
        std::abort();
    }
    for (const std::string& bytes : whole.files.bytes) {
        if (bytes.size() > LIMITS.fileBytes) {
            std::abort();
        }
    }
    for (const auto& [name, value] : whole.fields) {
        if (value.size() > LIMITS.fieldBytes) {
            std::abort();
        }
    }
    return 0;
}
