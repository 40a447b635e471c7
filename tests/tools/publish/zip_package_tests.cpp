// How the publisher writes and reads package entries: ZIP64 sizes wherever the deflated entry may
// reach 4 GiB, which for incompressible data is below 4 GiB of input; entries of any size written
// and read piece by piece, and checked once their last piece is read.
#include "tests/tools/publish/publish_fixture.h"
#include "tools/publish/zip_package.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>

namespace {

namespace fs = std::filesystem;

using publish::kPackagePieceSize;
using publish_test::FlipByteAt;
using publish_test::NoiseBytes;
using publish_test::ReadFile;
using publish_test::TempDir;

// Packages are made in two ways, by PackageWriter through WritePackage and field by field through
// Zip64Package, and are then read back with PackageReader. The reader's ways out, Read, Stream and
// Extract, have to agree on whether an entry is intact. Damage is done by changing a byte of the
// finished file, found by a stretch of the entry's own bytes. That works because noise does not
// compress and so lies in the archive as it is.
TEST(PackageWriting, EntriesThatMayDeflateTo4GiBHaveZip64Sizes) {
    struct Case {
        uint64_t size;
        bool zip64;
    };
    // NeedsZip64 takes only the number, so no data of these sizes is made. 0xFFFFFFFE would still
    // fit a 32-bit size field, but the deflated form can be longer than the input. 0xFFFFFFFF can
    // never be a plain size, because in that field it marks a value kept in the ZIP64 field.
    const Case cases[] = {
        {0, false},
        {1ull << 30, false},
        {3758096384ull, false}, // 3.5 GiB: even stored blocks stay below 4 GiB
        {4026531840ull, true},  // 3.75 GiB: stored blocks could pass 4 GiB
        {0xFFFFFFFEull, true},  // just under 4 GiB
        {0xFFFFFFFFull, true},
        {1ull << 33, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(publish::NeedsZip64(c.size), c.zip64) << c.size << " bytes";
}

// Writes a package of one entry "data/big.bin" of bytes, given to AddStream in pieces of
// pieceSize; false when AddStream refuses it.
bool WritePackage(const fs::path& path, const std::string& bytes, uint64_t declaredSize,
                  size_t pieceSize, std::string* error) {
    publish::PackageWriter writer;
    if (!writer.Open(path, error))
        return false;
    // AddStream calls the lambda with a write function, and the lambda pushes the bytes through
    // it. The declared size is passed separately, so a caller can make it differ from what is
    // really pushed.
    const bool added = writer.AddStream(
        "data/big.bin", declaredSize,
        [&](const publish::PackageWriter::PieceWriter& write, std::string* failure) {
            for (size_t at = 0; at < bytes.size(); at += pieceSize) {
                // The last piece is cut to what is left: with 2 * kPackagePieceSize + 10 bytes and
                // pieces of three times that size, one call passes everything. A refused piece
                // ends the loop, and its message stays in failure.
                if (!write(bytes.data() + at, std::min(pieceSize, bytes.size() - at), failure))
                    return false;
            }
            return true;
        },
        error);
    // Close runs only after a successful AddStream, so the error of a refused entry is not
    // overwritten.
    return added && writer.Close(error);
}

TEST(PackageWriting, AStreamedEntryMustComeOutAsLongAsDeclared) {
    // Two full pieces and 10 bytes more, so the end of the data does not fall on a piece boundary.
    const std::string bytes = NoiseBytes(2 * kPackagePieceSize + 10, 1);
    struct Case {
        const char* what;
        uint64_t declaredSize;
        size_t pieceSize;
        bool written;
    };
    const Case cases[] = {
        {"pieces of the writer's own size", bytes.size(), kPackagePieceSize, true},
        {"pieces larger than the writer's", bytes.size(), 3 * kPackagePieceSize, true},
        {"small pieces", bytes.size(), 1000, true},
        {"fewer bytes than declared", bytes.size() + 1, kPackagePieceSize, false},
        {"more bytes than declared", bytes.size() - 1, kPackagePieceSize, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        TempDir dir;
        std::string error;
        ASSERT_EQ(WritePackage(dir / "p.upd", bytes, test.declaredSize, test.pieceSize, &error),
                  test.written)
            << error;
        // A wrong declared size must be the reason for the refusal, not some other failure such as
        // an unwritable path.
        if (!test.written) {
            EXPECT_NE(error.find("came out"), std::string::npos) << error;
            continue;
        }
        publish::PackageReader reader;
        ASSERT_TRUE(reader.Open(dir / "p.upd", &error)) << error;
        ASSERT_EQ(reader.entries().size(), 1u);
        EXPECT_EQ(reader.entries()[0].size, bytes.size());
        std::string back;
        ASSERT_TRUE(reader.Read(0, &back, &error)) << error;
        // Compared inside EXPECT_TRUE so that a failure does not print both long strings; the same
        // is done with the other noise data below.
        EXPECT_TRUE(back == bytes);
    }
}

TEST(PackageReading, LongEntriesArriveInPiecesAndADamagedPieceIsRefused) {
    const std::string bytes = NoiseBytes(5 * kPackagePieceSize + 321, 2);
    struct Case {
        const char* what;
        size_t damagedAt; // where in the entry's bytes a stored byte is changed; npos: nowhere
    };
    // The 32 bytes taken at each place must lie wholly in the entry. At size - 40 they end 8 bytes
    // before its end, still within the last 321 bytes, which form the short sixth piece.
    const Case cases[] = {
        {"an intact entry", std::string::npos},
        {"a byte of the first piece", 100},
        {"a byte of a middle piece", 2 * kPackagePieceSize + 7},
        {"a byte of the last piece", bytes.size() - 40},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        TempDir dir;
        std::string error;
        ASSERT_TRUE(WritePackage(dir / "p.upd", bytes, bytes.size(), kPackagePieceSize, &error))
            << error;
        if (test.damagedAt != std::string::npos)
            FlipByteAt(dir / "p.upd", bytes.substr(test.damagedAt, 32));
        publish::PackageReader reader;
        ASSERT_TRUE(reader.Open(dir / "p.upd", &error)) << error;

        // Checked without being kept, as publish check does.
        const bool intact = test.damagedAt == std::string::npos;
        // The same reader goes through entry 0 twice more below, so every pass has to start again
        // from the beginning, even after one that failed.
        EXPECT_EQ(reader.Stream(0, nullptr, &error), intact);
        // Unpacked through pieces no longer than the buffer.
        size_t pieces = 0;
        size_t longest = 0;
        std::string streamed;
        // Cleared so that the message looked for at the end cannot be left over from the pass
        // without a callback.
        error.clear();
        const bool streamedOk = reader.Stream(
            0,
            [&](const char* piece, size_t count, std::string*) {
                ++pieces;
                longest = std::max(longest, count);
                // Pieces are handed over before the checksum of the whole entry is known, so a
                // damaged entry delivers bytes too. What was collected counts only once Stream has
                // returned true.
                streamed.append(piece, count);
                return true;
            },
            &error);
        EXPECT_EQ(streamedOk, intact);
        // Five pieces of at most kPackagePieceSize cannot hold the 321 bytes beyond five full
        // ones, so at least six are needed. This holds for damaged entries as well, since the
        // mismatch is found only at the end.
        EXPECT_GT(pieces, 5u);
        EXPECT_LE(longest, kPackagePieceSize);
        // Unpacked into a file: the same bytes, or nothing left behind.
        const fs::path target = dir / "big.bin";
        EXPECT_EQ(reader.Extract(0, target, &error), intact);
        if (intact) {
            EXPECT_TRUE(streamed == bytes);
            EXPECT_TRUE(ReadFile(target) == bytes);
        } else {
            EXPECT_NE(error.find("is corrupt (its checksum or size does not match)"),
                      std::string::npos)
                << error;
            EXPECT_FALSE(fs::exists(target));
        }
    }
}

// Appends the lowest bytes of value, least significant first, as ZIP stores its numbers:
// 0x04034b50 in 4 bytes gives 50 4B 03 04. Higher bytes are dropped without notice, so the width
// must fit the value.
void Put(uint64_t value, int bytes, std::string* out) {
    for (int i = 0; i < bytes; ++i)
        *out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Deflates everything in one call. The negative window bits leave out the zlib header and trailer,
// which a ZIP entry must not have.
std::string RawDeflate(const std::string& bytes) {
    z_stream stream = {};
    EXPECT_EQ(
        deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
        Z_OK);
    // deflateBound gives the most the stream can need with these settings, so Z_FINISH can end in
    // a single call. It has to come after deflateInit2, and the string is cut to the real length
    // afterwards.
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A package whose central directory gives its values in ZIP64 fields, as one past 4 GiB does:
// "big.bin" (deflated) with both sizes there, and "small.txt" (stored) with its offset there.
std::string Zip64Package(const std::string& big, const std::string& small) {
    struct Entry {
        std::string name;
        std::string data; // as stored
        uint16_t method;
        uint32_t crc;
        uint64_t size;
        // Selects which values move to the ZIP64 field: the two sizes when true, the offset when
        // false. The other values stay in their 32-bit fields.
        bool sizesInZip64;
        uint64_t offset = 0;
    };
    const auto crc = [](const std::string& bytes) {
        return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()),
                                           static_cast<uInt>(bytes.size())));
    };
    // Method 8 is deflate and 0 is stored. The checksum and size are those of the plain bytes,
    // never of the deflated ones.
    Entry entries[] = {{"big.bin", RawDeflate(big), 8, crc(big), big.size(), true},
                       {"small.txt", small, 0, crc(small), small.size(), false}};
    std::string archive;
    for (Entry& entry : entries) {
        // Taken before the local header is written, because the central directory must point at
        // that header and not at the data.
        entry.offset = archive.size();
        Put(0x04034b50, 4, &archive);
        Put(45, 2, &archive);    // version needed: ZIP64
        Put(0x800, 2, &archive); // UTF-8 name
        Put(entry.method, 2, &archive);
        Put(0, 4, &archive); // time and date
        Put(entry.crc, 4, &archive);
        Put(entry.sizesInZip64 ? 0xFFFFFFFF : entry.data.size(), 4, &archive);
        Put(entry.sizesInZip64 ? 0xFFFFFFFF : entry.size, 4, &archive);
        Put(entry.name.size(), 2, &archive);
        // 20 is the whole extra field: 2 bytes of id, 2 of length and two sizes of 8 bytes each.
        Put(entry.sizesInZip64 ? 20 : 0, 2, &archive);
        archive += entry.name;
        if (entry.sizesInZip64) {
            Put(1, 2, &archive);
            Put(16, 2, &archive);
            // The plain size comes first here, whereas the 32-bit fields above have the compressed
            // size first.
            Put(entry.size, 8, &archive);
            Put(entry.data.size(), 8, &archive);
        }
        archive += entry.data;
    }
    const size_t directory = archive.size();
    for (const Entry& entry : entries) {
        Put(0x02014b50, 4, &archive);
        Put(20, 2, &archive); // made by: MS-DOS
        Put(45, 2, &archive);
        Put(0x800, 2, &archive);
        Put(entry.method, 2, &archive);
        Put(0, 4, &archive);
        Put(entry.crc, 4, &archive);
        Put(entry.sizesInZip64 ? 0xFFFFFFFF : entry.data.size(), 4, &archive);
        Put(entry.sizesInZip64 ? 0xFFFFFFFF : entry.size, 4, &archive);
        Put(entry.name.size(), 2, &archive);
        // With only the offset in it the field takes 12 bytes: id, length and one value of 8.
        Put(entry.sizesInZip64 ? 20 : 12, 2, &archive);
        Put(0, 2, &archive);    // comment
        Put(0, 2, &archive);    // disk
        Put(0, 2, &archive);    // internal attributes
        Put(0x20, 4, &archive); // archive attribute
        Put(entry.sizesInZip64 ? entry.offset : 0xFFFFFFFF, 4, &archive);
        archive += entry.name;
        Put(1, 2, &archive);
        // The field holds just the values whose 32-bit places are filled with 0xFFFFFFFF. A reader
        // has to go by those marks, as the field itself does not say which values it has.
        if (entry.sizesInZip64) {
            Put(16, 2, &archive);
            Put(entry.size, 8, &archive);
            Put(entry.data.size(), 8, &archive);
        } else {
            Put(8, 2, &archive);
            Put(entry.offset, 8, &archive);
        }
    }
    // Measured before the end record is appended, which would otherwise be counted in.
    const size_t directorySize = archive.size() - directory;
    // The plain end record is enough, since the count, size and offset of the directory all fit
    // its fields.
    Put(0x06054b50, 4, &archive);
    Put(0, 4, &archive); // disks
    Put(2, 2, &archive);
    Put(2, 2, &archive);
    Put(directorySize, 4, &archive);
    Put(directory, 4, &archive);
    Put(0, 2, &archive);
    return archive;
}

TEST(PackageReading, ValuesInZip64FieldsAreTaken) {
    const std::string big = NoiseBytes(3 * kPackagePieceSize + 5, 3);
    const std::string small = "small file";
    struct Case {
        const char* what;
        std::string damaged; // bytes of the archive changed in it
        bool intact;
    };
    const Case cases[] = {
        {"an intact package", "", true},
        {"a byte of the long entry's last piece", big.substr(big.size() - 50, 32), false},
        {"a byte of the entry found by its ZIP64 offset", small, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        TempDir dir;
        publish_test::WriteFile(dir / "p.upd", Zip64Package(big, small));
        if (!test.damaged.empty())
            FlipByteAt(dir / "p.upd", test.damaged);
        publish::PackageReader reader;
        std::string error;
        ASSERT_TRUE(reader.Open(dir / "p.upd", &error)) << error;
        ASSERT_EQ(reader.entries().size(), 2u);
        EXPECT_EQ(reader.entries()[0].storedName, "big.bin");
        EXPECT_EQ(reader.entries()[0].size, big.size());
        EXPECT_EQ(reader.entries()[1].size, small.size());
        std::string bigBytes;
        std::string smallBytes;
        // The long entry is read first, and a failure there skips the second read. In the last
        // case the long entry is intact, so the error can only come from small.txt, reached
        // through its ZIP64 offset.
        const bool read = reader.Read(0, &bigBytes, &error) && reader.Read(1, &smallBytes, &error);
        EXPECT_EQ(read, test.intact) << error;
        if (test.intact) {
            EXPECT_TRUE(bigBytes == big);
            EXPECT_EQ(smallBytes, small);
            EXPECT_TRUE(reader.Extract(0, dir / "big.bin", &error)) << error;
            EXPECT_TRUE(ReadFile(dir / "big.bin") == big);
        } else {
            EXPECT_NE(error.find("is corrupt (its checksum or size does not match)"),
                      std::string::npos)
                << error;
        }
    }
}

} // namespace
