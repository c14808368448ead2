// A zip of stored files made in order, as it is sent, never seeking back:
// each entry's local header, its bytes as a reader gives them, and a data
// descriptor with the CRC-32 counted on the way (general purpose bit 3);
// then the central directory and the end records. ZIP64 records where an
// entry's size, an offset, the directory's size or the count of entries
// passes what the plain records hold; names in UTF-8 (bit 11). Its size is
// known before its first byte, from the entries' sizes alone. The CRC goes
// after the data so that each file is read once: counted in a pass of its
// own first, each file would be read twice, and each header would wait for
// its file's pass.
// (Written here: Debian's libzip and minizip write only where they can seek
// back; libarchive streams, but cannot say a zip's size before it makes it.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ZipEntry {
    std::string name;  // UTF-8, '/' between folders
    std::uint64_t size = 0;
    std::int64_t time = 0;  // seconds since 1970: the entry's date, in local time
};

class ZipStream {
public:
    // What gives each entry's bytes, in order, a piece at a time.
    class Reader {
    public:
        virtual ~Reader() = default;
        // At most `most` bytes of entry `index` into `into`, those after the
        // ones given; 0 where it cannot (the zip is then cut).
        virtual std::size_t Read(std::size_t index, char* into, std::size_t most) = 0;
        // Entry `index` is given whole.
        virtual void Done(std::size_t index) = 0;
    };

    explicit ZipStream(std::vector<ZipEntry> entries);
    std::uint64_t Size() const { return size_; }
    // Appends the zip's next bytes to `out` until it holds `most` or the
    // zip ends; false where the reader gave none of an entry's bytes.
    bool Fill(std::string& out, std::size_t most, Reader& reader);
    bool Done() const { return stage_ == Stage::Done; }

private:
    enum class Stage { Header, Data, Directory, End, Done };
    struct Placed {
        ZipEntry entry;
        std::uint16_t time = 0;  // MS-DOS's
        std::uint16_t date = 0;
        std::uint64_t offset = 0;  // of its local header
        std::uint32_t crc = 0;  // once its bytes are read
    };
    // Where the pending bytes run out: the next record, or an entry's bytes.
    void Advance(Reader& reader);
    bool ReadData(std::string& out, std::size_t most, Reader& reader);
    // Where the count or the directory passes what the plain end record holds.
    bool Zip64End() const;
    void WriteEnd();

    std::vector<Placed> entries_;
    std::uint64_t directory_ = 0;  // where the central directory starts
    std::uint64_t directoryBytes_ = 0;
    std::uint64_t size_ = 0;
    Stage stage_ = Stage::Header;
    std::size_t index_ = 0;  // the entry (or directory record) under way
    std::string pending_;  // a record's bytes not yet given
    std::size_t given_ = 0;  // of pending_
    std::uint64_t left_ = 0;  // of the entry's bytes
    std::uint32_t crc_ = 0;
};
