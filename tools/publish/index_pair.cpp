// Data files with an index beside them.
#include "tools/publish/index_pair.h"

#include "launcher/update/index_merge.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <system_error>

namespace publish {
namespace {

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
    bool Read(uint64_t offset, uint32_t length, std::string* bytes, std::string* error) {
        bytes->resize(length);
        if (length == 0)
            return true;
        if (fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0 ||
            std::fread(&(*bytes)[0], 1, length, file_.get()) != length) {
            *error = "cannot read " + PathText(path_);
            return false;
        }
        return true;
    }

private:
    struct Closer {
        void operator()(FILE* file) const { std::fclose(file); }
    };
    fs::path path_;
    std::unique_ptr<FILE, Closer> file_;
    uint64_t size_ = 0;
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
    std::string bytes;
    if (!ReadWholeFile(path, &bytes, error))
        return false;
    if (bytes.size() < index_file::kHeaderSize) {
        *error = PathText(path) + " is shorter than the 136-byte header of an index";
        return false;
    }
    index->header = bytes.substr(0, index_file::kHeaderSize);
    const uint64_t count = index_file::RecordCount(bytes.size(), index_file::kInstalledRecordSize);
    index->records.clear();
    index->records.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i)
        index->records.push_back(index_file::ReadInstalledRecord(
            reinterpret_cast<const unsigned char*>(bytes.data()) +
            index_file::RecordPosition(i, index_file::kInstalledRecordSize)));
    index->trailingBytes =
        bytes.size() - index_file::kHeaderSize - count * index_file::kInstalledRecordSize;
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
    std::string bytesA;
    std::string bytesB;
    for (size_t i = 0; i < a.records.size(); ++i) {
        const auto& x = a.records[i];
        const auto& y = b.records[i];
        if (!SameFields(x, y))
            return RecordText(i) + " has other fields";
        if (!readerA.Contains(x.offset, x.length) || !readerB.Contains(y.offset, y.length))
            return RecordText(i) + " names bytes beyond the end of its data file";
        if (!readerA.Read(x.offset, x.length, &bytesA, error) ||
            !readerB.Read(y.offset, y.length, &bytesB, error))
            return "unreadable";
        if (bytesA != bytesB)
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
    std::string oldBytes;
    std::string newBytes;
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
        if (!oldReader.Read(have.offset, have.length, &oldBytes, error) ||
            !newReader.Read(want.offset, want.length, &newBytes, error))
            return PairPlan::Failed;
        if (oldBytes != newBytes)
            changed.push_back(i);
    }
    if (changed.empty())
        return PairPlan::Unchanged;

    update->updateIndex = wanted.header;
    update->updateData.clear();
    update->records = changed.size();
    std::vector<index_file::UpdateRecord> entries;
    for (size_t number : changed) {
        const auto& want = wanted.records[number];
        index_file::UpdateRecord entry;
        entry.record = want;
        entry.record.offset = static_cast<uint32_t>(update->updateData.size());
        entry.target = static_cast<uint32_t>(number);
        if (update->updateData.size() + want.length > index_merge::kOffsetLimit) {
            *reason = "its changed records hold 4 GiB or more";
            return PairPlan::Replace;
        }
        if (!newReader.Read(want.offset, want.length, &newBytes, error))
            return PairPlan::Failed;
        update->updateData += newBytes;
        unsigned char bytes[index_file::kUpdateRecordSize];
        index_file::WriteUpdateRecord(entry, bytes);
        update->updateIndex.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
        entries.push_back(entry);
    }

    // Where the merge will put each record, by the launcher's own placement.
    index_merge::Bytes image(installed.header.begin(), installed.header.end());
    image.resize(
        index_file::RecordPosition(installed.records.size(), index_file::kInstalledRecordSize));
    for (size_t i = 0; i < installed.records.size(); ++i)
        index_file::WriteInstalledRecord(installed.records[i],
                                         index_merge::InstalledRecordBytes(image, i));
    index_merge::MergePlacer placer(image, installed.records.size(), oldReader.size(),
                                    update->updateData.size());
    std::vector<bool> writtenInPlace(wanted.records.size(), false);
    for (const auto& entry : entries) {
        uint32_t position = 0;
        if (placer.Place(entry, &position) != index_merge::PlaceResult::Ok) {
            *reason = "the merge would grow the data file beyond 4 GiB";
            return PairPlan::Replace;
        }
        writtenInPlace[entry.target] = entry.target < installed.records.size() &&
                                       position == installed.records[entry.target].offset;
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
    for (size_t i = 0; i < wanted.records.size(); ++i) {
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
