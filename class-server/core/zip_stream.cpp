/*
 * Writes a zip as a chain of small records handed out piece by piece. The constructor works out
 * each entry's offset and the total size by arithmetic alone, so its sums must agree to the byte
 * with what Advance and WriteEnd produce later. Fill drives the rest: it drains pending_, passes
 * an entry's data through ReadData, and calls Advance when neither has bytes left. Advance goes
 * from header to data and back for each entry, then through the directory to the end. The position
 * is kept between calls, so one object makes one zip, once.
 */
#include "zip_stream.h"

#include <zlib.h>

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "pages.h"

namespace {

constexpr std::uint32_t LOCAL_HEADER = 0x04034b50;
constexpr std::uint32_t DATA_DESCRIPTOR = 0x08074b50;
constexpr std::uint32_t CENTRAL_HEADER = 0x02014b50;
constexpr std::uint32_t END_OF_DIRECTORY = 0x06054b50;
constexpr std::uint32_t ZIP64_END_OF_DIRECTORY = 0x06064b50;
constexpr std::uint32_t ZIP64_LOCATOR = 0x07064b50;
constexpr std::uint16_t ZIP64_EXTRA = 0x0001;
// The sizes after the data (bit 3), the names in UTF-8 (bit 11).
constexpr std::uint16_t FLAGS = 0x0008 | 0x0800;
constexpr std::uint16_t VERSION = 20;  // 2.0: folders, data descriptors
constexpr std::uint16_t ZIP64_VERSION = 45;
constexpr std::uint16_t MADE_ON_UNIX = 3 << 8;
constexpr std::uint32_t READABLE_FILE = 0100644U << 16;
// A plain record's fields hold less than these; at them, ZIP64's hold the value.
constexpr std::uint64_t MAX_32 = 0xFFFFFFFF;
constexpr std::uint64_t MAX_16 = 0xFFFF;

constexpr std::size_t LOCAL_BYTES = 30;
constexpr std::size_t CENTRAL_BYTES = 46;
constexpr std::size_t END_BYTES = 22;
constexpr std::size_t ZIP64_END_BYTES = 56 + 20;

// Low byte first, as the zip format has its numbers, whatever the machine's own order:
// LOCAL_HEADER goes out as the bytes 50 4B 03 04.
void Put16(std::string& out, std::uint64_t value)
{
    out += static_cast<char>(value & 0xFFU);
    out += static_cast<char>((value >> 8) & 0xFFU);
}

void Put32(std::string& out, std::uint64_t value)
{
    Put16(out, value & 0xFFFFU);
    Put16(out, (value >> 16) & 0xFFFFU);
}

void Put64(std::string& out, std::uint64_t value)
{
    Put32(out, value & MAX_32);
    Put32(out, value >> 32);
}

bool Big(std::uint64_t value)
{
    return value >= MAX_32;
}

// A ZIP64 extra field of `values`, none where there are none.
std::string Zip64Extra(const std::vector<std::uint64_t>& values)
{
    std::string extra;
    if (!values.empty()) {
        Put16(extra, ZIP64_EXTRA);
        // Counts the values alone, not the four bytes of tag and length: two sizes give 16 here
        // and a field of 20 bytes.
        Put16(extra, values.size() * 8);
        for (const std::uint64_t value : values) {
            Put64(extra, value);
        }
    }
    return extra;
}

// The local header's: an entry too large for 32 bits has its sizes, both
// 0 here as the descriptor follows, in 64.
std::string LocalExtra(const ZipEntry& entry)
{
    return Big(entry.size) ? Zip64Extra({0, 0}) : std::string();
}

// The signature and CRC take 8 bytes, the two sizes 8 more or, in 64 bits, 16. Advance must choose
// the width by this same test.
std::size_t DescriptorBytes(const ZipEntry& entry)
{
    return Big(entry.size) ? 24 : 16;
}

// What an entry takes ahead of the directory: the name "a.txt" with 10 bytes of data gives 30 + 5
// + 0 + 10 + 16 = 61.
std::uint64_t EntryBytes(const ZipEntry& entry)
{
    return LOCAL_BYTES + entry.name.size() + LocalExtra(entry).size() + entry.size + DescriptorBytes(entry);
}

// The central record's: the sizes and the offset that 32 bits cannot hold.
std::string CentralExtra(std::uint64_t size, std::uint64_t offset)
{
    std::vector<std::uint64_t> values;
    if (Big(size)) {
        // The order is ZIP64's: uncompressed size, compressed size, offset, and only those whose
        // plain field is at its limit. Stored data makes both sizes equal.
        values = {size, size};
    }
    if (Big(offset)) {
        values.push_back(offset);
    }
    return Zip64Extra(values);
}

// In MS-DOS's form, in local time: from 1980 to 2107, to two seconds.
std::pair<std::uint16_t, std::uint16_t> DosTimeOf(std::int64_t secondsSince1970)
{
    constexpr int FIRST_YEAR = 80;  // since 1900
    constexpr int YEARS = 127;
    const std::optional<std::tm> local = LocalTimeOf(secondsSince1970);
    // Earlier dates, and times with no local form, become midnight on 1 January 1980.
    if (!local || local->tm_year < FIRST_YEAR) {
        return {0, (1 << 5) | 1};
    }
    const int year = std::min(local->tm_year - FIRST_YEAR, YEARS);
    // Five bits of hour, six of minute, five of half seconds: 13:45:30 gives 26624 + 1440 + 15 =
    // 28079.
    return {static_cast<std::uint16_t>((local->tm_hour << 11) | (local->tm_min << 5) | (local->tm_sec / 2)),
            static_cast<std::uint16_t>((year << 9) | ((local->tm_mon + 1) << 5) | local->tm_mday)};
}

}  // namespace

ZipStream::ZipStream(std::vector<ZipEntry> entries)
{
    entries_.reserve(entries.size());
    for (ZipEntry& entry : entries) {
        // The name's length has a 16-bit field in both headers, so 65535 bytes is the longest that
        // fits.
        if (entry.name.size() > MAX_16) {
            throw std::invalid_argument("a zip's name of " + std::to_string(entry.name.size()) + " bytes");
        }
        const auto [time, date] = DosTimeOf(entry.time);
        // Measured before the move below, which takes the name out of `entry`.
        const std::uint64_t bytes = EntryBytes(entry);
        // Until the loop ends directory_ is a running total, so here it is this entry's offset;
        // after the last entry it is where the directory starts.
        entries_.push_back({std::move(entry), time, date, directory_, 0});
        directory_ += bytes;
    }
    directoryBytes_ = std::accumulate(entries_.begin(), entries_.end(), std::uint64_t{0},
                                      [](std::uint64_t sum, const Placed& placed) {
                                          return sum + CENTRAL_BYTES + placed.entry.name.size() +
                                              CentralExtra(placed.entry.size, placed.offset).size();
                                      });
    // Zip64End reads both sums, so they must be complete by now. One 10-byte "a.txt" makes 61 + 51
    // + 22 = 134 bytes; no entries at all make 22.
    size_ = directory_ + directoryBytes_ + (Zip64End() ? ZIP64_END_BYTES : 0) + END_BYTES;
}

bool ZipStream::Zip64End() const
{
    return entries_.size() >= MAX_16 || Big(directoryBytes_) || Big(directory_);
}

// Adds nothing if `out` already holds `most`. When the zip's last byte just fills `out`, the stage
// is still End, and Done() turns true on the next call, which adds no bytes.
bool ZipStream::Fill(std::string& out, std::size_t most, Reader& reader)
{
    while (out.size() < most && stage_ != Stage::Done) {
        // Tested before the data, as the stage is already Data while the entry's header still
        // waits in pending_.
        if (given_ < pending_.size()) {
            const std::size_t bytes = std::min(pending_.size() - given_, most - out.size());
            out.append(pending_, given_, bytes);
            given_ += bytes;
        } else if (stage_ == Stage::Data && left_ > 0) {
            if (!ReadData(out, most, reader)) {
                return false;
            }
        } else {
            Advance(reader);
        }
    }
    return true;
}

bool ZipStream::ReadData(std::string& out, std::size_t most, Reader& reader)
{
    // At least 1, since Fill calls this only with bytes left and room in `out`; a read of 0
    // therefore cannot mean that nothing was asked for.
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left_, most - out.size()));
    const std::size_t at = out.size();
    out.resize(at + wanted);
    const std::size_t read = reader.Read(index_, out.data() + at, wanted);
    // More than was asked for is refused too: left_ is unsigned and would wrap round. `out` goes
    // back to its length before the call.
    if (read == 0 || read > wanted) {
        out.resize(at);
        return false;
    }
    out.resize(at + read);
    crc_ = static_cast<std::uint32_t>(
        crc32(crc_, reinterpret_cast<const Bytef*>(out.data() + at), static_cast<uInt>(read)));
    left_ -= read;
    return true;
}

// Call it only once pending_ is given whole, as it is cleared here. A call that only changes the
// stage leaves it empty, and Fill then calls again.
void ZipStream::Advance(Reader& reader)
{
    pending_.clear();
    given_ = 0;
    switch (stage_) {
    case Stage::Header: {
        if (index_ == entries_.size()) {
            stage_ = Stage::Directory;
            index_ = 0;
            return;
        }
        const Placed& placed = entries_[index_];
        const ZipEntry& entry = placed.entry;
        const std::string extra = LocalExtra(entry);
        Put32(pending_, LOCAL_HEADER);
        Put16(pending_, extra.empty() ? VERSION : ZIP64_VERSION);
        Put16(pending_, FLAGS);
        Put16(pending_, 0);  // stored
        Put16(pending_, placed.time);
        Put16(pending_, placed.date);
        Put32(pending_, 0);  // the CRC and sizes follow the data
        Put32(pending_, extra.empty() ? 0 : MAX_32);
        Put32(pending_, extra.empty() ? 0 : MAX_32);
        Put16(pending_, entry.name.size());
        Put16(pending_, extra.size());
        pending_ += entry.name;
        pending_ += extra;
        stage_ = Stage::Data;
        left_ = entry.size;
        // zlib's starting value, which is also the CRC of an entry with no bytes.
        crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
        return;
    }
    case Stage::Data: {
        // Reached once left_ is 0, so an entry of size 0 comes here without a single Read.
        reader.Done(index_);
        Placed& placed = entries_[index_];
        placed.crc = crc_;
        Put32(pending_, DATA_DESCRIPTOR);
        Put32(pending_, crc_);
        const auto put = Big(placed.entry.size) ? Put64 : Put32;
        put(pending_, placed.entry.size);
        put(pending_, placed.entry.size);
        stage_ = Stage::Header;
        ++index_;
        return;
    }
    case Stage::Directory: {
        if (index_ == entries_.size()) {
            stage_ = Stage::End;
            WriteEnd();
            return;
        }
        const Placed& placed = entries_[index_++];
        const ZipEntry& entry = placed.entry;
        const std::string extra = CentralExtra(entry.size, placed.offset);
        const std::uint16_t version = extra.empty() ? VERSION : ZIP64_VERSION;
        Put32(pending_, CENTRAL_HEADER);
        Put16(pending_, MADE_ON_UNIX | version);
        Put16(pending_, version);
        Put16(pending_, FLAGS);
        Put16(pending_, 0);
        Put16(pending_, placed.time);
        Put16(pending_, placed.date);
        Put32(pending_, placed.crc);
        Put32(pending_, std::min(entry.size, MAX_32));
        Put32(pending_, std::min(entry.size, MAX_32));
        Put16(pending_, entry.name.size());
        Put16(pending_, extra.size());
        Put16(pending_, 0);  // no comment
        Put16(pending_, 0);  // the first disk
        Put16(pending_, 0);  // binary
        Put32(pending_, READABLE_FILE);
        Put32(pending_, std::min(placed.offset, MAX_32));
        pending_ += entry.name;
        pending_ += extra;
        return;
    }
    case Stage::End:
        stage_ = Stage::Done;
        return;
    case Stage::Done:
        return;
    }
}

void ZipStream::WriteEnd()
{
    const std::uint64_t count = entries_.size();
    if (Zip64End()) {
        const std::uint64_t at = directory_ + directoryBytes_;
        Put32(pending_, ZIP64_END_OF_DIRECTORY);
        // The record's 56 bytes less 4 of signature and the 8 of this field.
        Put64(pending_, 44);  // the record's bytes after this field
        Put16(pending_, MADE_ON_UNIX | ZIP64_VERSION);
        Put16(pending_, ZIP64_VERSION);
        Put32(pending_, 0);  // this disk
        Put32(pending_, 0);  // the directory's
        Put64(pending_, count);
        Put64(pending_, count);
        Put64(pending_, directoryBytes_);
        Put64(pending_, directory_);
        Put32(pending_, ZIP64_LOCATOR);
        Put32(pending_, 0);
        Put64(pending_, at);
        Put32(pending_, 1);  // disks in all
    }
    Put32(pending_, END_OF_DIRECTORY);
    Put16(pending_, 0);
    Put16(pending_, 0);
    // From 65535 entries on the field stays at 65535 and the ZIP64 record has the count: 70000
    // gives 65535 here.
    Put16(pending_, std::min(count, MAX_16));
    Put16(pending_, std::min(count, MAX_16));
    Put32(pending_, std::min(directoryBytes_, MAX_32));
    Put32(pending_, std::min(directory_, MAX_32));
    Put16(pending_, 0);  // no comment
}
