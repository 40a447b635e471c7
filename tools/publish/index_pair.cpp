// Data files with an index beside them.
#include "tools/publish/index_pair.h"

#include "launcher/update/index_merge.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

namespace publish {
namespace {

// Record bytes, index records and update data go through buffers of this size: a record may
// be up to 4 GiB long, and a data file far longer.
constexpr size_t kPieceSize = size_t{1} << 16;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// Reads pieces of one file at given positions.
class PositionedReader {
public:
    bool Open(const fs::path& path, std::string* error) {
        path_ = path;
        file_.reset(std::fopen(path.c_str(), "rb"));
        std::error_code code;
        size_ = fs::file_size(path, code);
        if (!file_ || code) {
            *error = "cannot read " + PathText(path);
            return false;
        }
        return true;
    }
    uint64_t size() const { return size_; }
    bool Contains(uint64_t offset, uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }
    bool Read(uint64_t offset, char* bytes, size_t length, std::string* error) {
        if (length == 0)
            return true;
        if (fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0 ||
            std::fread(bytes, 1, length, file_.get()) != length) {
            *error = "cannot read " + PathText(path_);
            return false;
        }
        return true;
    }

private:
    fs::path path_;
    std::unique_ptr<FILE, FileCloser> file_;
    uint64_t size_ = 0;
};

// Compares byte ranges of two files piece by piece.
class RangeComparer {
public:
    RangeComparer() : a_(kPieceSize), b_(kPieceSize) {}

    // Whether length bytes at offsetA of a equal those at offsetB of b; false on a read error.
    bool Same(PositionedReader& a, uint64_t offsetA, PositionedReader& b, uint64_t offsetB,
              uint64_t length, bool* same, std::string* error) {
        for (uint64_t done = 0; done < length;) {
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(kPieceSize, length - done));
            if (!a.Read(offsetA + done, a_.data(), piece, error) ||
                !b.Read(offsetB + done, b_.data(), piece, error))
                return false;
            if (std::memcmp(a_.data(), b_.data(), piece) != 0) {
                *same = false;
                return true;
            }
            done += piece;
        }
        *same = true;
        return true;
    }

private:
    std::vector<char> a_;
    std::vector<char> b_;
};

bool SameFields(const index_file::InstalledRecord& a, const index_file::InstalledRecord& b) {
    return a.length == b.length && a.extra1 == b.extra1 && a.extra2 == b.extra2 &&
           a.extra3 == b.extra3 && a.extra4 == b.extra4;
}

std::string RecordText(size_t number) {
    return "record " + std::to_string(number);
}

} // namespace

bool LoadInstalledIndex(const fs::path& path, IndexImage* index, std::string* error) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    std::error_code code;
    const uint64_t size = file ? fs::file_size(path, code) : 0;
    if (!file || code) {
        *error = "cannot read " + PathText(path) + ": " +
                 (code ? code.message() : std::string(std::strerror(errno)));
        return false;
    }
    if (size < index_file::kHeaderSize) {
        *error = PathText(path) + " is shorter than the 136-byte header of an index";
        return false;
    }
    const uint64_t count = index_file::RecordCount(size, index_file::kInstalledRecordSize);
    index->records.clear();
    if (count > index->records.max_size()) {
        *error = PathText(path) + " holds more records than this machine can hold";
        return false;
    }
    index->header.resize(index_file::kHeaderSize);
    if (std::fread(&index->header[0], 1, index->header.size(), file.get()) !=
        index->header.size()) {
        *error = "cannot read " + PathText(path) + ": it ends early";
        return false;
    }
    index->records.reserve(static_cast<size_t>(count));
    constexpr size_t kRecordsPerPiece = kPieceSize / index_file::kInstalledRecordSize;
    std::vector<unsigned char> piece(kRecordsPerPiece * index_file::kInstalledRecordSize);
    for (uint64_t done = 0; done < count;) {
        const size_t records =
            static_cast<size_t>(std::min<uint64_t>(kRecordsPerPiece, count - done));
        const size_t bytes = records * index_file::kInstalledRecordSize;
        if (std::fread(piece.data(), 1, bytes, file.get()) != bytes) {
            *error = "cannot read " + PathText(path) + ": it ends early";
            return false;
        }
        for (size_t i = 0; i < records; ++i)
            index->records.push_back(index_file::ReadInstalledRecord(
                piece.data() + i * index_file::kInstalledRecordSize));
        done += records;
    }
    index->trailingBytes =
        size - index_file::kHeaderSize - count * index_file::kInstalledRecordSize;
    return true;
}

bool WriteUpdateData(const PairUpdate& update, const DataWriter& write, std::string* error) {
    PositionedReader reader;
    if (!reader.Open(update.dataSource, error))
        return false;
    std::vector<char> buffer(kPieceSize);
    for (const DataRun& run : update.dataRuns) {
        if (!reader.Contains(run.offset, run.length)) {
            *error = PathText(update.dataSource) +
                     " has changed since the update was planned: it ends before the bytes of "
                     "its records";
            return false;
        }
        for (uint64_t done = 0; done < run.length;) {
            const size_t piece =
                static_cast<size_t>(std::min<uint64_t>(buffer.size(), run.length - done));
            if (!reader.Read(run.offset + done, buffer.data(), piece, error) ||
                !write(buffer.data(), piece, error))
                return false;
            done += piece;
        }
    }
    return true;
}

std::string IndexProblem(const fs::path& indexPath, const fs::path& dataPath) {
    IndexImage index;
    std::string error;
    if (!LoadInstalledIndex(indexPath, &index, &error))
        return error;
    if (index.trailingBytes != 0)
        return std::to_string(index.trailingBytes) +
               " bytes after the header and the last whole 20-byte record: the record size does "
               "not fit";
    std::error_code code;
    const uint64_t dataSize = fs::file_size(dataPath, code);
    if (code)
        return "cannot read its data file " + PathText(dataPath);
    for (size_t i = 0; i < index.records.size(); ++i) {
        const auto& record = index.records[i];
        if (static_cast<uint64_t>(record.offset) + record.length > dataSize)
            return RecordText(i) + " names bytes beyond the end of " + PathText(dataPath);
    }
    return std::string();
}

std::string ComparePairs(const fs::path& indexA, const fs::path& dataA, const fs::path& indexB,
                         const fs::path& dataB, std::string* error) {
    IndexImage a;
    IndexImage b;
    if (!LoadInstalledIndex(indexA, &a, error) || !LoadInstalledIndex(indexB, &b, error))
        return "unreadable";
    if (a.header != b.header)
        return "the index headers differ";
    if (a.records.size() != b.records.size())
        return std::to_string(a.records.size()) + " records instead of " +
               std::to_string(b.records.size());
    PositionedReader readerA;
    PositionedReader readerB;
    if (!readerA.Open(dataA, error) || !readerB.Open(dataB, error))
        return "unreadable";
    RangeComparer comparer;
    for (size_t i = 0; i < a.records.size(); ++i) {
        const auto& x = a.records[i];
        const auto& y = b.records[i];
        if (!SameFields(x, y))
            return RecordText(i) + " has other fields";
        if (!readerA.Contains(x.offset, x.length) || !readerB.Contains(y.offset, y.length))
            return RecordText(i) + " names bytes beyond the end of its data file";
        bool same = false;
        if (!comparer.Same(readerA, x.offset, readerB, y.offset, x.length, &same, error))
            return "unreadable";
        if (!same)
            return RecordText(i) + " has other bytes";
    }
    return std::string();
}

PairPlan PlanPairUpdate(const fs::path& oldIndex, const fs::path& oldData, const fs::path& newIndex,
                        const fs::path& newData, PairUpdate* update, std::string* reason,
                        std::string* error) {
    IndexImage installed;
    IndexImage wanted;
    std::string ignored;
    if (!LoadInstalledIndex(oldIndex, &installed, &ignored)) {
        *reason = "the installed index is no index";
        return PairPlan::Replace;
    }
    if (!LoadInstalledIndex(newIndex, &wanted, error))
        return PairPlan::Failed;
    if (installed.header != wanted.header) {
        *reason = "its header changes (the merge never rewrites a header)";
        return PairPlan::Replace;
    }
    if (wanted.records.size() < installed.records.size()) {
        *reason = "it loses records (the merge never removes one)";
        return PairPlan::Replace;
    }
    PositionedReader oldReader;
    PositionedReader newReader;
    if (!oldReader.Open(oldData, error) || !newReader.Open(newData, error))
        return PairPlan::Failed;

    // The records to send: changed ones under their own number, then the new ones.
    std::vector<size_t> changed;
    RangeComparer comparer;
    for (size_t i = 0; i < wanted.records.size(); ++i) {
        const auto& want = wanted.records[i];
        if (!newReader.Contains(want.offset, want.length)) {
            *error = "record " + std::to_string(i) + " of " + PathText(newIndex) +
                     " names bytes beyond the end of " + PathText(newData);
            return PairPlan::Failed;
        }
        if (i >= installed.records.size()) {
            changed.push_back(i);
            continue;
        }
        const auto& have = installed.records[i];
        if (!SameFields(have, want) || !oldReader.Contains(have.offset, have.length)) {
            changed.push_back(i);
            continue;
        }
        bool same = false;
        if (!comparer.Same(oldReader, have.offset, newReader, want.offset, want.length, &same,
                           error))
            return PairPlan::Failed;
        if (!same)
            changed.push_back(i);
    }
    if (changed.empty())
        return PairPlan::Unchanged;

    update->updateIndex = wanted.header;
    update->dataSource = newData;
    update->dataRuns.clear();
    update->updateDataSize = 0;
    update->records = changed.size();
    std::vector<index_file::UpdateRecord> entries;
    for (size_t number : changed) {
        const auto& want = wanted.records[number];
        index_file::UpdateRecord entry;
        entry.record = want;
        entry.record.offset = static_cast<uint32_t>(update->updateDataSize);
        entry.target = static_cast<uint32_t>(number);
        if (update->updateDataSize + want.length > index_merge::kOffsetLimit) {
            *reason = "its changed records hold 4 GiB or more";
            return PairPlan::Replace;
        }
        // Records that follow one another in the new data file make one run.
        if (!update->dataRuns.empty() &&
            update->dataRuns.back().offset + update->dataRuns.back().length == want.offset)
            update->dataRuns.back().length += want.length;
        else if (want.length > 0)
            update->dataRuns.push_back({want.offset, want.length});
        update->updateDataSize += want.length;
        unsigned char bytes[index_file::kUpdateRecordSize];
        index_file::WriteUpdateRecord(entry, bytes);
        update->updateIndex.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
        entries.push_back(entry);
    }
    // The wanted records are no longer needed, and the installed ones live on in the image
    // below: neither list is kept beside it (for a data file of 4 GiB, each is 20 MB).
    const size_t wantedCount = wanted.records.size();
    std::vector<index_file::InstalledRecord>().swap(wanted.records);

    // Where the merge will put each record, by the launcher's own placement.
    const uint64_t installedCount = installed.records.size();
    index_merge::Bytes image(installed.header.begin(), installed.header.end());
    // Room for the records the placer appends: a growing image would briefly take three times
    // its size.
    image.reserve(index_file::RecordPosition(wantedCount, index_file::kInstalledRecordSize));
    image.resize(index_file::RecordPosition(installedCount, index_file::kInstalledRecordSize));
    for (size_t i = 0; i < installed.records.size(); ++i)
        index_file::WriteInstalledRecord(installed.records[i],
                                         index_merge::InstalledRecordBytes(image, i));
    std::vector<index_file::InstalledRecord>().swap(installed.records);
    index_merge::MergePlacer placer(image, installedCount, oldReader.size(),
                                    update->updateDataSize);
    std::vector<bool> writtenInPlace(wantedCount, false);
    for (const auto& entry : entries) {
        // Each record is placed once: its record in the image is still the installed one.
        const bool installedRecord = entry.target < installedCount;
        const uint32_t installedOffset =
            installedRecord ? index_file::ReadInstalledRecord(
                                  index_merge::InstalledRecordBytes(image, entry.target))
                                  .offset
                            : 0;
        uint32_t position = 0;
        if (placer.Place(entry, &position) != index_merge::PlaceResult::Ok) {
            *reason = "the merge would grow the data file beyond 4 GiB";
            return PairPlan::Replace;
        }
        writtenInPlace[entry.target] = installedRecord && position == installedOffset;
    }

    // A record written in place must not share bytes with another record: that one would read
    // the new bytes. Records are grouped into runs of overlapping byte ranges; a run of more than
    // one record that holds a record written in place is refused.
    struct Range {
        uint64_t start;
        uint64_t end;
        size_t record;
    };
    std::vector<Range> ranges;
    ranges.reserve(wantedCount);
    for (size_t i = 0; i < wantedCount; ++i) {
        const auto record =
            index_file::ReadInstalledRecord(index_merge::InstalledRecordBytes(image, i));
        if (record.length > 0)
            ranges.push_back(
                {record.offset, static_cast<uint64_t>(record.offset) + record.length, i});
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& a, const Range& b) { return a.start < b.start; });
    size_t runStart = 0;
    uint64_t runEnd = 0;
    for (size_t i = 0; i <= ranges.size(); ++i) {
        if (i == ranges.size() || (i > runStart && ranges[i].start >= runEnd)) {
            if (i - runStart > 1) {
                for (size_t k = runStart; k < i; ++k) {
                    if (writtenInPlace[ranges[k].record]) {
                        *reason = "record " + std::to_string(ranges[k].record) +
                                  " shares its bytes with another record";
                        return PairPlan::Replace;
                    }
                }
            }
            runStart = i;
            runEnd = 0;
        }
        if (i < ranges.size())
            runEnd = std::max(runEnd, ranges[i].end);
    }
    return PairPlan::Update;
}

} // namespace publish
