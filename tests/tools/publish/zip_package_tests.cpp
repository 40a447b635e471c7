// How the publisher writes and reads package entries: ZIP64 sizes wherever the deflated entry may
// reach 4 GiB, which for incompressible data is below 4 GiB of input; entries of any size written
// and read piece by piece, and checked once their last piece is read.
#include "tests/tools/publish/publish_fixture.h"
#include "tools/publish/zip_package.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

namespace fs = std::filesystem;

using publish::kPackagePieceSize;
using publish_test::FlipByteAt;
using publish_test::NoiseBytes;
using publish_test::ReadFile;
using publish_test::TempDir;

TEST(PackageWriting, EntriesThatMayDeflateTo4GiBHaveZip64Sizes) {
    struct Case {
        uint64_t size;
        bool zip64;
    };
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
    const bool added = writer.AddStream(
        "data/big.bin", declaredSize,
        [&](const publish::PackageWriter::PieceWriter& write, std::string* failure) {
            for (size_t at = 0; at < bytes.size(); at += pieceSize) {
                if (!write(bytes.data() + at, std::min(pieceSize, bytes.size() - at), failure))
                    return false;
            }
            return true;
        },
        error);
    return added && writer.Close(error);
}

TEST(PackageWriting, AStreamedEntryMustComeOutAsLongAsDeclared) {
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
        EXPECT_TRUE(back == bytes);
    }
}

TEST(PackageReading, LongEntriesArriveInPiecesAndADamagedPieceIsRefused) {
    const std::string bytes = NoiseBytes(5 * kPackagePieceSize + 321, 2);
    struct Case {
        const char* what;
        size_t damagedAt; // where in the entry's bytes a stored byte is changed; npos: nowhere
    };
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
        EXPECT_EQ(reader.Stream(0, nullptr, &error), intact);
        // Unpacked through pieces no longer than the buffer.
        size_t pieces = 0;
        size_t longest = 0;
        std::string streamed;
        error.clear();
        const bool streamedOk = reader.Stream(
            0,
            [&](const char* piece, size_t count, std::string*) {
                ++pieces;
                longest = std::max(longest, count);
                streamed.append(piece, count);
                return true;
            },
            &error);
        EXPECT_EQ(streamedOk, intact);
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

} // namespace
