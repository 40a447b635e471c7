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

// A byte range a record reads.
struct Range {
    uint64_t start;
    uint64_t end;
    uint64_t record;
};

// Groups the ranges into runs of overlapping byte ranges; keeps the runs of two or more records.
SharedGroups OverlappingRuns(std::vector<Range> ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& a, const Range& b) { return a.start < b.start; });
    SharedGroups runs;
    std::vector<uint64_t> run;
    uint64_t runEnd = 0;
    for (const Range& range : ranges) {
        if (!run.empty() && range.start >= runEnd) {
            if (run.size() > 1)
                runs.push_back(run);
            run.clear();
            runEnd = 0;
        }
        run.push_back(range.record);
        runEnd = std::max(runEnd, range.end);
    }
    if (run.size() > 1)
        runs.push_back(run);
    for (auto& group : runs)
        std::sort(group.begin(), group.end());
    return runs;
}

std::vector<Range> RangesOf(const std::vector<index_file::InstalledRecord>& records) {
    std::vector<Range> ranges;
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].length > 0)
            ranges.push_back({records[i].offset,
                              static_cast<uint64_t>(records[i].offset) + records[i].length, i});
    }
    return ranges;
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

bool SharedGroupsOf(const fs::path& indexPath, SharedGroups* groups, std::string* error) {
    IndexImage index;
    if (!LoadInstalledIndex(indexPath, &index, error))
        return false;
    *groups = OverlappingRuns(RangesOf(index.records));
    return true;
}

SharedGroups JoinSharedGroups(const SharedGroups& a, const SharedGroups& b,
                              const std::vector<uint64_t>& moved) {
    std::vector<uint64_t> gone = moved;
    std::sort(gone.begin(), gone.end());
    SharedGroups joined;
    for (const SharedGroups* groups : {&a, &b}) {
        for (const auto& group : *groups) {
            std::vector<uint64_t> kept;
            for (uint64_t record : group) {
                if (!std::binary_search(gone.begin(), gone.end(), record))
                    kept.push_back(record);
            }
            std::sort(kept.begin(), kept.end());
            kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
            if (kept.size() > 1)
                joined.push_back(std::move(kept));
        }
    }
    std::sort(joined.begin(), joined.end());
    joined.erase(std::unique(joined.begin(), joined.end()), joined.end());
    return joined;
}

std::string SharedGroupsText(const std::map<std::string, SharedGroups>& pairs) {
    std::string text = "# records of each index pair that may share bytes on players' machines\n";
    for (const auto& [path, groups] : pairs) {
        if (groups.empty())
            continue;
        text += path;
        for (const auto& group : groups) {
            text += '\t';
            for (size_t i = 0; i < group.size(); ++i)
                text += (i == 0 ? "" : " ") + std::to_string(group[i]);
        }
        text += '\n';
    }
    return text;
}

bool ParseSharedGroups(const std::string& text, std::map<std::string, SharedGroups>* pairs,
                       std::string* error) {
    pairs->clear();
    size_t lineNumber = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        if (line.empty() || line[0] == '#')
            continue;
        const auto bad = [&](const std::string& what) {
            *error = "line " + std::to_string(lineNumber) + ": " + what;
            return false;
        };
        std::vector<std::string> fields;
        for (size_t from = 0;;) {
            const size_t tab = line.find('\t', from);
            fields.push_back(line.substr(from, tab == std::string::npos ? tab : tab - from));
            if (tab == std::string::npos)
                break;
            from = tab + 1;
        }
        if (fields[0].empty() || fields.size() < 2)
            return bad("a path and at least one group are needed");
        SharedGroups& groups = (*pairs)[fields[0]];
        for (size_t f = 1; f < fields.size(); ++f) {
            std::vector<uint64_t> group;
            for (size_t from = 0; from <= fields[f].size();) {
                size_t space = fields[f].find(' ', from);
                if (space == std::string::npos)
                    space = fields[f].size();
                const std::string number = fields[f].substr(from, space - from);
                // Record numbers fit the 32-bit offsets of an index.
                if (number.empty() || number.size() > 10 ||
                    number.find_first_not_of("0123456789") != std::string::npos ||
                    std::stoull(number) > UINT32_MAX)
                    return bad("a record number is not a number below 2^32");
                group.push_back(std::stoull(number));
                from = space + 1;
            }
            if (group.size() < 2)
                return bad("a group holds fewer than two records");
            groups.push_back(std::move(group));
        }
        groups = JoinSharedGroups(groups, {});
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
                        const fs::path& newData, const SharedGroups& earlier, PairUpdate* update,
                        std::string* reason, std::string* error) {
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
    update->moved.clear();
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
        if (entry.target < installed.records.size() && !writtenInPlace[entry.target])
            update->moved.push_back(entry.target);
    }

    // A record written in place must not share bytes with another record: that one would read
    // the new bytes. In the merged layout of the old pair, records are grouped into runs of
    // overlapping byte ranges; a run of more than one record that holds a record written in
    // place is refused.
    std::vector<index_file::InstalledRecord> merged;
    for (size_t i = 0; i < wanted.records.size(); ++i)
        merged.push_back(
            index_file::ReadInstalledRecord(index_merge::InstalledRecordBytes(image, i)));
    for (const auto& run : OverlappingRuns(RangesOf(merged))) {
        for (uint64_t record : run) {
            if (writtenInPlace[record]) {
                *reason = RecordText(record) + " shares its bytes with another record";
                return PairPlan::Replace;
            }
        }
    }
    // Players who installed an earlier release may still hold its overlaps, where no merge has
    // moved a record out of them since: this merge's moves count, its in-place writes do not.
    for (const auto& group : JoinSharedGroups(earlier, {}, update->moved)) {
        for (uint64_t record : group) {
            if (record < writtenInPlace.size() && writtenInPlace[record]) {
                *reason = RecordText(record) + " shares its bytes with another record on the "
                                               "machines of players who installed an earlier "
                                               "release";
                return PairPlan::Replace;
            }
        }
    }
    return PairPlan::Update;
}

} // namespace publish
