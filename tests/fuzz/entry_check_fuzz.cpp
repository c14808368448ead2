// Fuzzes CheckEntryText against a plain model of its rules, written apart
// from it. The first input byte chooses the case: below 9, a length below 1
// (and from 8 on a null text) that must never be read; otherwise the rest
// of the input is the text, in a buffer of exactly its size, so that
// AddressSanitizer sees any read past it.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "check/entry_check.h"

namespace {

const unsigned char PASSWORD[] = {TAMREL_TEST_PASSWORD_CHARACTERS};

EntryVerdict Model(const unsigned char* text, long length)
{
    if (length <= 0)
        return EntryVerdict::Ignore;
    if (text[length - 1] != 0x0A)
        return EntryVerdict::Ignore;
    if (length != 7)
        return EntryVerdict::Rejected;
    return std::memcmp(text, PASSWORD, sizeof PASSWORD) == 0 ? EntryVerdict::Accepted
                                                             : EntryVerdict::Rejected;
}

void Expect(EntryVerdict got, EntryVerdict expected, long length)
{
    if (got != expected) {
        std::fprintf(stderr, "length %ld: CheckEntryText gave %d, the model %d\n", length,
                     static_cast<int>(got), static_cast<int>(expected));
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static_assert(sizeof PASSWORD == PASSWORD_LENGTH);
    if (size == 0) {
        Expect(CheckEntryText(nullptr, 0), EntryVerdict::Ignore, 0);
        return 0;
    }
    const unsigned mode = data[0];
    if (mode < 8) {
        const int length = -static_cast<int>(mode);
        Expect(CheckEntryText(reinterpret_cast<const char*>(data + 1), length), EntryVerdict::Ignore, length);
        return 0;
    }
    if (mode == 8) {
        Expect(CheckEntryText(nullptr, INT_MIN), EntryVerdict::Ignore, INT_MIN);
        return 0;
    }
    const std::size_t length = size - 1;
    if (length > INT_MAX)
        return 0;
    const auto text = std::make_unique<char[]>(length);
    if (length > 0)
        std::memcpy(text.get(), data + 1, length);
    Expect(CheckEntryText(text.get(), static_cast<int>(length)),
           Model(reinterpret_cast<const unsigned char*>(text.get()), static_cast<long>(length)),
           static_cast<long>(length));
    return 0;
}
