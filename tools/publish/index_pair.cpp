// Data files with an index beside them.
#include "tools/publish/index_pair.h"

#include "rules/index_merge.h"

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

// Lets unique_ptr close the file on every way out of a function. It does not call the deleter for
// a null pointer, so a failed fopen needs no special case.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// Reads pieces of one file at given positions.
class PositionedReader {
public:
    // The size is taken once, here, and Contains judges by it from then on, even if the file grows
    // or shrinks later.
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
        // Subtracts instead of adding, so that a huge offset and length cannot wrap around. With a
        // size of 100, offset 90 and length 20 fail because only 10 bytes are left; offset 100
        // with length 0 passes.
        return offset <= size_ && length <= size_ - offset;
    }
    // Seeks before each read, so ranges can be asked for in any order. Fewer bytes than asked for
    // is an error, not a short result, which is why callers check Contains first.
    bool Read(uint64_t offset, char* bytes, size_t length, std::string* error) {
        if (length == 0)
            return true;
        // fseeko takes an off_t, where fseek takes a long that may have 32 bits: data files can
        // reach 4 GiB.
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
    // The buffers are allocated once and reused for all records, since an index may name a great
    // many small ranges.
    RangeComparer() : a_(kPieceSize), b_(kPieceSize) {}

    // Whether length bytes at offsetA of a equal those at offsetB of b; false on a read error.
    bool Same(PositionedReader& a, uint64_t offsetA, PositionedReader& b, uint64_t offsetB,
              uint64_t length, bool* same, std::string* error) {
        // A length of 0 skips the loop and counts as equal.
        for (uint64_t done = 0; done < length;) {
            // The minimum is taken in 64 bits before the cast, so a long remainder is not cut off
            // where size_t is smaller.
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(kPieceSize, length - done));
            if (!a.Read(offsetA + done, a_.data(), piece, error) ||
                !b.Read(offsetB + done, b_.data(), piece, error))
                return false;
            if (std::memcmp(a_.data(), b_.data(), piece) != 0) {
                *same = false;
                // A difference is a successful answer: the result is true and same is false. After
                // a read error same is left as it was.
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

// Reads the header and then the records of an installed index one by one, through a buffer of
// a fixed size: two indexes of 4 GiB data files are compared without holding either.
class InstalledIndexReader {
public:
    // False, with the message LoadInstalledIndex gives, when the index cannot be read or is
    // shorter than its header.
    bool Open(const fs::path& path, std::string* error) {
        // Does not set back read_, buffered_ and at_, so one reader serves one index, from its
        // first record to its last.
        path_ = path;
        file_.reset(std::fopen(path.c_str(), "rb"));
        std::error_code code;
        // The size is asked for only after fopen succeeded. After a failure no other file call
        // comes between, which could replace the errno used in the message.
        const uint64_t size = file_ ? fs::file_size(path, code) : 0;
        if (!file_ || code) {
            *error = "cannot read " + PathText(path) + ": " +
                     (code ? code.message() : std::string(std::strerror(errno)));
            return false;
        }
        if (size < index_file::kHeaderSize) {
            *error = PathText(path) + " is shorter than the 136-byte header of an index";
            return false;
        }
        count_ = index_file::RecordCount(size, index_file::kInstalledRecordSize);
        // Bytes after the last whole record are counted, not refused: 181 bytes are 136 of header
        // and 45 more, which gives 2 records of 20 bytes and 5 trailing bytes. IndexProblem is the
        // one that objects to them.
        trailingBytes_ = size - index_file::kHeaderSize - count_ * index_file::kInstalledRecordSize;
        header_.resize(index_file::kHeaderSize);
        // Leaves the file position at the first record, where Next carries on without seeking.
        if (std::fread(&header_[0], 1, header_.size(), file_.get()) != header_.size())
            return EndsEarly(error);
        buffer_.resize(kRecordsPerPiece * index_file::kInstalledRecordSize);
        return true;
    }
    const std::string& header() const { return header_; }
    uint64_t count() const { return count_; }
    uint64_t trailingBytes() const { return trailingBytes_; }

    // The next of the count() records; false on a read error.
    bool Next(index_file::InstalledRecord* record, std::string* error) {
        // Also true at the first call, when both are 0. For 5000 records the first refill reads
        // 3276 and the second the remaining 1724.
        if (at_ == buffered_) {
            const size_t records =
                static_cast<size_t>(std::min<uint64_t>(kRecordsPerPiece, count_ - read_));
            const size_t bytes = records * index_file::kInstalledRecordSize;
            // No records left means that Next was called more than count() times. That is reported
            // like a truncated file, before anything is taken from a stale buffer.
            if (records == 0 || std::fread(buffer_.data(), 1, bytes, file_.get()) != bytes)
                return EndsEarly(error);
            read_ += records;
            buffered_ = records;
            at_ = 0;
        }
        *record = index_file::ReadInstalledRecord(buffer_.data() +
                                                  at_++ * index_file::kInstalledRecordSize);
        return true;
    }

private:
    // Rounded down to whole records, so that none is split between two refills: 65536 / 20 gives
    // 3276 records, or 65520 bytes.
    static constexpr size_t kRecordsPerPiece = kPieceSize / index_file::kInstalledRecordSize;

    bool EndsEarly(std::string* error) {
        *error = "cannot read " + PathText(path_) + ": it ends early";
        return false;
    }

    fs::path path_;
    std::unique_ptr<FILE, FileCloser> file_;
    std::string header_;
    uint64_t count_ = 0;
    uint64_t trailingBytes_ = 0;
    std::vector<unsigned char> buffer_;
    uint64_t read_ = 0;   // records read into the buffer so far
    size_t buffered_ = 0; // records in the buffer
    size_t at_ = 0;       // the next of them
};

// The offset is left out on purpose: a merge may move a record without changing what is read
// through it. Callers rely on the equal lengths when they compare the bytes afterwards.
bool SameFields(const index_file::InstalledRecord& a, const index_file::InstalledRecord& b) {
    return a.length == b.length && a.extra1 == b.extra1 && a.extra2 == b.extra2 &&
           a.extra3 == b.extra3 && a.extra4 == b.extra4;
}

std::string RecordText(uint64_t number) {
    return "record " + std::to_string(number);
}

// A byte range a record reads; 12 bytes, as there is one for each record.
struct Range {
    uint32_t start;
    uint32_t length;
    uint32_t record;
    // Added in 64 bits: a range starting at 0xFFFFFFF0 with length 0x20 ends at 0x100000010, which
    // would wrap to 0x10 in 32 bits.
    uint64_t end() const { return static_cast<uint64_t>(start) + length; }
};

// A record of length 0 reads no bytes and so shares none; it gets no range. The cast of the number
// relies on the callers, which refuse indexes with more than 2^32 - 1 records.
void AddRange(const index_file::InstalledRecord& record, uint64_t number,
              std::vector<Range>* ranges) {
    if (record.length > 0)
        ranges->push_back({record.offset, record.length, static_cast<uint32_t>(number)});
}

// Groups the ranges into runs of overlapping byte ranges; keeps the runs of two or more records.
SharedGroups OverlappingRuns(std::vector<Range> ranges) {
    // Once sorted by start, one pass finds the runs. The ranges 0-10, 5-15, 14-20 and 20-30, with
    // the ends not included, give a run of the first three; the last starts at the run's end and
    // opens a new one.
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
        // The maximum matters for nested ranges: after 0-100 and 10-20 the run still ends at 100,
        // so 50-60 belongs to it too.
        runEnd = std::max(runEnd, range.end());
    }
    // The loop stores a run when the next one begins, so the last run is stored here.
    if (run.size() > 1)
        runs.push_back(run);
    // The runs were collected in the order of their bytes; groups are kept in the order of record
    // numbers.
    for (auto& group : runs)
        std::sort(group.begin(), group.end());
    return runs;
}

} // namespace

// The index may be partly filled when a record cannot be read, so its contents count only after
// true.
bool LoadInstalledIndex(const fs::path& path, IndexImage* index, std::string* error) {
    InstalledIndexReader reader;
    if (!reader.Open(path, error))
        return false;
    index->records.clear();
    // Checked before the count is cast to size_t for resize, which could otherwise cut it down to
    // a smaller number.
    if (reader.count() > index->records.max_size()) {
        *error = PathText(path) + " holds more records than this machine can hold";
        return false;
    }
    index->header = reader.header();
    index->records.resize(static_cast<size_t>(reader.count()));
    for (auto& record : index->records) {
        if (!reader.Next(&record, error))
            return false;
    }
    index->trailingBytes = reader.trailingBytes();
    return true;
}

// Gives no reason for a failure, so the caller words the message. count is set before the last
// checks and means nothing after false. Trailing bytes behind the last whole record do not get
// into the image.
bool LoadIndexImage(const fs::path& path, size_t recordSize, uint64_t spareRecords,
                    index_merge::Bytes* image, uint64_t* count) {
    std::error_code code;
    if (!fs::is_regular_file(path, code))
        return false;
    const uint64_t size = fs::file_size(path, code);
    if (code || size < index_file::kHeaderSize)
        return false;
    *count = index_file::RecordCount(size, recordSize);
    const uint64_t imageSize = index_file::RecordPosition(*count, recordSize);
    // In 64 bits: a count far beyond any real index must not wrap.
    if (spareRecords > (image->max_size() - imageSize) / recordSize)
        return false;
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    image->clear();
    // The room for the spare records is reserved before the image gets its size, so that appending
    // up to spareRecords records does not reallocate and copy it.
    image->reserve(static_cast<size_t>(imageSize + spareRecords * recordSize));
    image->resize(static_cast<size_t>(imageSize));
    return std::fread(image->data(), 1, image->size(), file.get()) == image->size();
}

// Hands the runs to write in their order, in pieces of at most kPieceSize bytes; joined together
// they are the update's data file. After a failure, earlier pieces have already been written, so
// the caller has to discard the output. A failing write is expected to fill in error itself.
bool WriteUpdateData(const PairUpdate& update, const DataWriter& write, std::string* error) {
    PositionedReader reader;
    if (!reader.Open(update.dataSource, error))
        return false;
    std::vector<char> buffer(kPieceSize);
    for (const DataRun& run : update.dataRuns) {
        // PlanPairUpdate checked these bytes through a reader of its own. The file is opened anew
        // here and may have become shorter in between.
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

// Does not need the data file: which records share bytes follows from the offsets and lengths in
// the index.
bool SharedGroupsOf(const fs::path& indexPath, SharedGroups* groups, std::string* error) {
    InstalledIndexReader index;
    if (!index.Open(indexPath, error))
        return false;
    if (index.count() > UINT32_MAX) {
        *error = PathText(indexPath) + " holds more records than an index can number";
        return false;
    }
    std::vector<Range> ranges;
    ranges.reserve(static_cast<size_t>(index.count()));
    for (uint64_t i = 0; i < index.count(); ++i) {
        index_file::InstalledRecord record;
        if (!index.Next(&record, error))
            return false;
        AddRange(record, i, &ranges);
    }
    *groups = OverlappingRuns(std::move(ranges));
    return true;
}

// Collects the groups of both lists without uniting groups that have a record in common. Moved
// records are taken out first, and a group left with fewer than two is dropped. With a = {1 2 3},
// b = {3 2} and {4 5}, and 5 moved, the result is {1 2 3} and {2 3}.
SharedGroups JoinSharedGroups(const SharedGroups& a, const SharedGroups& b,
                              const std::vector<uint64_t>& moved) {
    // A sorted copy, because binary_search needs the order and moved belongs to the caller.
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
            // Sorting and removing repeated numbers gives equal groups the same form, which the
            // removal of duplicate groups below depends on. It also keeps a number listed twice
            // from passing as two records.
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

// Writes a line for each path: the path, then a tab before each group and spaces between its
// numbers. The map's order makes the text the same for the same groups. ParseSharedGroups reads it
// back.
std::string SharedGroupsText(const std::map<std::string, SharedGroups>& pairs) {
    std::string text = "# records of each index pair that may share bytes on players' machines\n";
    for (const auto& [path, groups] : pairs) {
        // Left out because the parser refuses a path without a group.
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

// Stops at the first bad line; pairs then holds what came before it and should not be used.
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
        // Counted before comments and empty lines are skipped, so that the number in a message is
        // the line's number in the file.
        ++lineNumber;
        if (line.empty() || line[0] == '#')
            continue;
        const auto bad = [&](const std::string& what) {
            *error = "line " + std::to_string(lineNumber) + ": " + what;
            return false;
        };
        std::vector<std::string> fields;
        // Ends after the field that has no tab behind it. A tab at the end of a line therefore
        // yields an empty last field, which is refused below as a missing number.
        for (size_t from = 0;;) {
            const size_t tab = line.find('\t', from);
            fields.push_back(line.substr(from, tab == std::string::npos ? tab : tab - from));
            if (tab == std::string::npos)
                break;
            from = tab + 1;
        }
        if (fields[0].empty() || fields.size() < 2)
            return bad("a path and at least one group are needed");
        // A path that appears on several lines collects the groups of all of them.
        SharedGroups& groups = (*pairs)[fields[0]];
        for (size_t f = 1; f < fields.size(); ++f) {
            std::vector<uint64_t> group;
            // With <= a space at the end of a field leads to one more round with an empty number,
            // which is refused. After the last number from is one past the size, and the loop
            // ends.
            for (size_t from = 0; from <= fields[f].size();) {
                size_t space = fields[f].find(' ', from);
                if (space == std::string::npos)
                    space = fields[f].size();
                // The order of the tests matters: stoull sees nothing but one to ten digits, so it
                // cannot throw. The largest number allowed, 4294967295, has ten digits.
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
        // Brings the groups into the form JoinSharedGroups gives. A group such as "7 7" passes the
        // count above but is dropped here, because a single record remains.
        groups = JoinSharedGroups(groups, {});
    }
    return true;
}

// Reports the first problem found, or an empty text. Of the data file it asks only the size; the
// bytes are not read.
std::string IndexProblem(const fs::path& indexPath, const fs::path& dataPath) {
    InstalledIndexReader index;
    std::string error;
    if (!index.Open(indexPath, &error))
        return error;
    if (index.trailingBytes() != 0)
        return std::to_string(index.trailingBytes()) +
               " bytes after the header and the last whole 20-byte record: the record size does "
               "not fit";
    std::error_code code;
    const uint64_t dataSize = fs::file_size(dataPath, code);
    if (code)
        return "cannot read its data file " + PathText(dataPath);
    for (uint64_t i = 0; i < index.count(); ++i) {
        index_file::InstalledRecord record;
        if (!index.Next(&record, &error))
            return error;
        // The sum is formed in 64 bits so that it cannot wrap. A record may end exactly at the end
        // of the file.
        if (static_cast<uint64_t>(record.offset) + record.length > dataSize)
            return RecordText(i) + " names bytes beyond the end of " + PathText(dataPath);
    }
    return std::string();
}

// A failed read sets error and returns "unreadable"; a difference leaves error alone and is told
// by the result only. Callers should look at error first. The pair A is judged against B, as the
// text about the number of records shows.
std::string ComparePairs(const fs::path& indexA, const fs::path& dataA, const fs::path& indexB,
                         const fs::path& dataB, std::string* error) {
    InstalledIndexReader a;
    InstalledIndexReader b;
    if (!a.Open(indexA, error) || !b.Open(indexB, error))
        return "unreadable";
    if (a.header() != b.header())
        return "the index headers differ";
    if (a.count() != b.count())
        return std::to_string(a.count()) + " records instead of " + std::to_string(b.count());
    PositionedReader readerA;
    PositionedReader readerB;
    if (!readerA.Open(dataA, error) || !readerB.Open(dataB, error))
        return "unreadable";
    RangeComparer comparer;
    for (uint64_t i = 0; i < a.count(); ++i) {
        index_file::InstalledRecord x;
        index_file::InstalledRecord y;
        if (!a.Next(&x, error) || !b.Next(&y, error))
            return "unreadable";
        // Must come before the bytes are compared: it establishes that both lengths are equal, and
        // a single length is passed on below. Different offsets are accepted here.
        if (!SameFields(x, y))
            return RecordText(i) + " has other fields";
        // Checked before reading, so that a wrong offset is reported as a difference of the pair
        // and not as a failed read.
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

// Replace means that a merge cannot bring the installed pair to the new one, and reason says why.
// Failed means that a file could not be read or the new index is wrong, and error says why. The
// contents of update count only after Update, because a Replace found late leaves it partly
// filled.
PairPlan PlanPairUpdate(const fs::path& oldIndex, const fs::path& oldData, const fs::path& newIndex,
                        const fs::path& newData, const SharedGroups& earlier, PairUpdate* update,
                        std::string* reason, std::string* error) {
    // Both indexes are read record by record; only the changed records are kept, and then the
    // installed index as the merge's image (for a data file of 4 GiB, some 20 MB).
    InstalledIndexReader installed;
    InstalledIndexReader wanted;
    std::string ignored;
    // A damaged installed index is no failure, since replacing the pair cures it. The new index is
    // what gets shipped, so an error in it ends the planning.
    if (!installed.Open(oldIndex, &ignored)) {
        *reason = "the installed index is no index";
        return PairPlan::Replace;
    }
    if (!wanted.Open(newIndex, error))
        return PairPlan::Failed;
    if (installed.header() != wanted.header()) {
        *reason = "its header changes (the merge never rewrites a header)";
        return PairPlan::Replace;
    }
    if (wanted.count() < installed.count()) {
        *reason = "it loses records (the merge never removes one)";
        return PairPlan::Replace;
    }
    // Update records name their targets in 32 bits.
    if (wanted.count() > 0xFFFFFFFFull) {
        *reason = "it has more records than an update record can name";
        return PairPlan::Replace;
    }
    const uint64_t installedCount = installed.count();
    const uint64_t wantedCount = wanted.count();
    PositionedReader oldReader;
    PositionedReader newReader;
    if (!oldReader.Open(oldData, error) || !newReader.Open(newData, error))
        return PairPlan::Failed;

    // The records to send: changed ones under their own number, then the new ones.
    struct Changed {
        uint32_t number;
        index_file::InstalledRecord record;
    };
    std::vector<Changed> changed;
    RangeComparer comparer;
    for (uint64_t i = 0; i < wantedCount; ++i) {
        index_file::InstalledRecord want;
        index_file::InstalledRecord have;
        if (!wanted.Next(&want, error))
            return PairPlan::Failed;
        // Both indexes are read in step. Past the installed count the first half of the condition
        // is false, so the shorter index is not asked for a record it does not have.
        if (i < installedCount && !installed.Next(&have, &ignored)) {
            *reason = "the installed index is no index";
            return PairPlan::Replace;
        }
        // Holds for unchanged records too, so an update is not planned from an index that points
        // outside its data file.
        if (!newReader.Contains(want.offset, want.length)) {
            *error = "record " + std::to_string(i) + " of " + PathText(newIndex) +
                     " names bytes beyond the end of " + PathText(newData);
            return PairPlan::Failed;
        }
        const uint32_t number = static_cast<uint32_t>(i);
        // New records are sent without a comparison; have holds nothing from the index here.
        if (i >= installedCount) {
            changed.push_back({number, want});
            continue;
        }
        // An installed record that points beyond its data file cannot be compared, so it is sent
        // again even when its fields are equal.
        if (!SameFields(have, want) || !oldReader.Contains(have.offset, have.length)) {
            changed.push_back({number, want});
            continue;
        }
        bool same = false;
        if (!comparer.Same(oldReader, have.offset, newReader, want.offset, want.length, &same,
                           error))
            return PairPlan::Failed;
        if (!same)
            changed.push_back({number, want});
    }
    if (changed.empty())
        return PairPlan::Unchanged;

    // The update's index begins with the header, which is equal in both indexes by now; the loop
    // below appends the update records to it.
    update->updateIndex = wanted.header();
    update->dataSource = newData;
    update->dataRuns.clear();
    update->updateDataSize = 0;
    update->moved.clear();
    update->records = changed.size();
    std::vector<index_file::UpdateRecord> entries;
    entries.reserve(changed.size());
    for (const Changed& change : changed) {
        const auto& want = change.record;
        index_file::UpdateRecord entry;
        entry.record = want;
        // Offsets in the update count from the start of its own data, not of the new data file.
        // Changed records of 100, 0 and 50 bytes get the offsets 0, 100 and 100, and the data has
        // 150 bytes.
        entry.record.offset = static_cast<uint32_t>(update->updateDataSize);
        entry.target = change.number;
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
        // Added for each record, whether its run was extended or begun, so the size stays the sum
        // of the runs that WriteUpdateData writes out. Records at 500 with 100 bytes and at 600
        // with 50 make one run of 150.
        update->updateDataSize += want.length;
        unsigned char bytes[index_file::kUpdateRecordSize];
        index_file::WriteUpdateRecord(entry, bytes);
        update->updateIndex.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
        entries.push_back(entry);
    }
    // Swapping with an empty vector gives the memory back, which clear would not do, before the
    // image of the index is loaded.
    std::vector<Changed>().swap(changed);

    // Where the merge will put each record, by the launcher's own placement, with room for the
    // records it appends (a growing image would briefly take three times its size).
    index_merge::Bytes image;
    uint64_t imageCount = 0;
    // The index is read a second time here. Comparing the counts notices a file that was replaced
    // by one of another length since the first reading.
    if (!LoadIndexImage(oldIndex, index_file::kInstalledRecordSize, wantedCount - installedCount,
                        &image, &imageCount) ||
        imageCount != installedCount) {
        *error = "cannot read " + PathText(oldIndex) + ": it changed while it was read";
        return PairPlan::Failed;
    }
    index_merge::MergePlacer placer(image, installedCount, oldReader.size(),
                                    update->updateDataSize);
    std::vector<bool> writtenInPlace(static_cast<size_t>(wantedCount), false);
    for (const auto& entry : entries) {
        // Each record is placed once: its record in the image is still the installed one.
        const bool installedRecord = entry.target < installedCount;
        // Read before Place, which changes the record in the image; afterwards the old offset
        // would be gone. A new record has no old offset, and 0 merely fills the place.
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
        // In place means that the merge puts the bytes at the offset the installed record already
        // has. A new record does not count, even if its position happens to be 0.
        writtenInPlace[entry.target] = installedRecord && position == installedOffset;
        // An installed record that was sent but not written in place has left its old bytes, so it
        // no longer shares them with anyone. Later releases need this list to reduce the groups of
        // earlier ones.
        if (installedRecord && !writtenInPlace[entry.target])
            update->moved.push_back(entry.target);
    }

    // A record written in place must not share bytes with another record: that one would read
    // the new bytes. In the merged layout of the old pair, records are grouped into runs of
    // overlapping byte ranges; a run of more than one record that holds a record written in
    // place is refused.
    {
        // The image now shows the layout after the merge. If record 3 is rewritten in place at
        // 100-200 and an unchanged record 8 reads 150-180, they form the run 3 8, and record 8
        // would read bytes meant for record 3.
        std::vector<Range> ranges;
        ranges.reserve(static_cast<size_t>(wantedCount));
        for (uint64_t i = 0; i < wantedCount; ++i)
            AddRange(index_file::ReadInstalledRecord(index_merge::InstalledRecordBytes(image, i)),
                     i, &ranges);
        for (const auto& run : OverlappingRuns(std::move(ranges))) {
            for (uint64_t record : run) {
                // Runs without a record written in place are accepted: their shared bytes stay as
                // they were.
                if (writtenInPlace[record]) {
                    *reason = RecordText(record) + " shares its bytes with another record";
                    return PairPlan::Replace;
                }
            }
        }
    }
    // Players who installed an earlier release may still hold its overlaps, where no merge has
    // moved a record out of them since: this merge's moves count, its in-place writes do not.
    for (const auto& group : JoinSharedGroups(earlier, {}, update->moved)) {
        for (uint64_t record : group) {
            // The earlier groups come from the caller and may name records this index does not
            // have, so the number is checked before it is used as an index.
            if (record < writtenInPlace.size() && writtenInPlace[record]) {
                *reason = RecordText(record) + " shares its bytes with another record on the "
                                               "machines of players who installed an earlier "
                                               "release";
                return PairPlan::Replace;
            }
        }
    }
    // From here on update holds the index, the runs for WriteUpdateData and the moved records.
    return PairPlan::Update;
}

} // namespace publish
