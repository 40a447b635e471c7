// The launcher's installation of a downloaded package, played on a directory.
#include "tools/publish/install_simulation.h"

#include "rules/index_file.h"
#include "rules/index_merge.h"
#include "rules/install_rules.h"
#include "tools/publish/index_pair.h"
#include "tools/publish/text.h"
#include "tools/publish/zip_package.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <memory>
#include <system_error>

namespace publish {
namespace {

// A package with this file at its top is never walked: InstallPackage takes it for service files
// or for a replacement, and CopyTree leaves the file itself out when RunReplacement copies the
// rest.
const char kUpdaterName[] = "launcherupdate.exe";

// The error_code overload does not throw: a path that is missing or cannot be examined counts as
// no file. IsDirectory works the same way.
bool IsFile(const fs::path& path) {
    std::error_code code;
    return fs::is_regular_file(path, code);
}

bool IsDirectory(const fs::path& path) {
    std::error_code code;
    return fs::is_directory(path, code);
}

// The path up to the last '.' of its file name ("login.dat.i" -> "login.dat").
fs::path WithoutExtension(const fs::path& path) {
    // Only the last extension goes, and a name without a dot gives an empty path, which
    // InstallPackage and MergeDataFiles both treat as a failure.
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? fs::path() : path.parent_path() / name.substr(0, dot);
}

// The entries of dir in the order NTFS lists them: by their names in upper case.
std::vector<std::string> ListInNtfsOrder(const fs::path& dir, bool* ok) {
    // Each name is paired with its upper-case form: sorting compares that form first and the
    // stored spelling only between equals. The caller gets the stored spelling back, since it has
    // to open the files. When listing breaks off, ok is false and the names found so far are still
    // returned.
    std::vector<std::pair<std::wstring, std::string>> names;
    std::error_code code;
    for (fs::directory_iterator it(dir, code); !code && it != fs::directory_iterator();
         it.increment(code)) {
        const std::string name = it->path().filename().string();
        std::wstring wide = Wide(name);
        for (wchar_t& c : wide)
            c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
        names.emplace_back(wide, name);
    }
    *ok = !code;
    std::sort(names.begin(), names.end());
    std::vector<std::string> sorted;
    for (auto& name : names)
        sorted.push_back(std::move(name.second));
    return sorted;
}

// Copies source into target, merging with what is already there and overwriting files of the same
// name. It stops at the first failure and leaves what it has copied by then.
bool CopyTree(const fs::path& source, const fs::path& target, bool skipUpdater,
              std::string* failure) {
    std::error_code code;
    if (!IsDirectory(target)) {
        fs::create_directories(target, code);
        if (code) {
            *failure = "cannot create the directory " + PathText(target);
            return false;
        }
    }
    bool ok = true;
    for (const std::string& name : ListInNtfsOrder(source, &ok)) {
        const fs::path from = source / name;
        const fs::path to = target / name;
        if (IsDirectory(from)) {
            // Passing false limits skipUpdater to the top directory: a file of the updater's name
            // further down is copied like the others.
            if (!CopyTree(from, to, false, failure))
                return false;
        } else if (!(skipUpdater && name == kUpdaterName)) {
            if (IsDirectory(to)) {
                *failure = "cannot copy " + PathText(from) + " over the directory " + PathText(to);
                return false;
            }
            if (!CopyFileOver(from, to, failure))
                return false;
        }
    }
    if (!ok)
        *failure = "cannot list " + PathText(source);
    return ok;
}

// Closes a file on early returns, where the result of fclose no longer matters. A writer that must
// know whether its bytes arrived has to release the pointer and check fclose itself, as
// MergeDataFiles does.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// The records are decoded into values of their own, so the caller may free the image before using
// them.
std::vector<index_file::UpdateRecord> UpdateRecords(const index_merge::Bytes& image,
                                                    uint64_t count) {
    std::vector<index_file::UpdateRecord> records;
    records.reserve(static_cast<size_t>(count)); // the image holds them: count fits
    for (uint64_t i = 0; i < count; ++i)
        records.push_back(index_file::ReadUpdateRecord(
            image.data() + index_file::RecordPosition(i, index_file::kUpdateRecordSize)));
    return records;
}

bool WriteImage(const fs::path& path, const index_merge::Bytes& image, std::string* failure) {
    return WriteWholeFile(
        path, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()), failure);
}

} // namespace

// Names go through the same FileKey and PathSegments as the entry names in Unzip, so a word of a
// delete list and a package entry with the same key lead to the same relative path.
fs::path SimulatedInstall::GamePath(const std::string& relative) const {
    fs::path path = gameDir_;
    for (const std::string& segment : PathSegments(FileKey(relative)))
        path /= segment;
    return path;
}

// The ending of name decides the kind of package, and other names are turned down before anything
// is touched. The package is unpacked into a directory beside it, named without the extension. An
// updater at its top then ends the call early, with only service files copied or a replacement
// noted; without one, Walk installs the unpacked files into the game directory.
SimulatedInstall::Outcome SimulatedInstall::InstallPackage(const std::string& name,
                                                           const fs::path& packagePath,
                                                           bool serviceFiles,
                                                           std::string* failure) {
    bool treePackage = false;
    if (EndsWith(name, ".upd"))
        treePackage = false;
    else if (EndsWith(name, ".tre"))
        treePackage = true;
    else
        return Outcome::NotAPackage;

    const fs::path base = WithoutExtension(packagePath);
    if (base.empty() || !Unzip(packagePath, base, failure)) {
        *failure = "unzip files failure: " + *failure;
        return Outcome::Failed;
    }
    if (IsFile(base / kUpdaterName)) {
        if (serviceFiles) {
            // Only these two files are copied, and either may be absent. The rest of such a
            // package stays in the unpacked directory.
            for (const char* service : {"vuruze.dll", "vuruze.exe"}) {
                if (IsFile(base / service) &&
                    !CopyFileOver(base / service, gameDir_ / service, failure))
                    return Outcome::Failed;
            }
            return Outcome::ServiceFiles;
        }
        // Nothing is copied yet. RunReplacement later reads from the unpacked directory, so that
        // directory has to survive until then.
        selfUpdatePending_ = true;
        updaterSource_ = base;
        return Outcome::Replacement;
    }
    if (!Walk(base, base, treePackage, failure)) {
        *failure = "install update files failure: " + *failure;
        return Outcome::Failed;
    }
    // While a replacement is pending, its unpacked files may lie in this same download directory,
    // and removing it would take away what RunReplacement copies. Tree packages keep their
    // directory as well.
    if (selfUpdatePending_ || treePackage)
        return Outcome::Installed;
    // The directory that holds the package goes, when it lies below the game directory.
    const fs::path downloadDir = packagePath.parent_path();
    // With the game in "/g", a package "/g/down/a.upd" gives "down", and that directory goes with
    // everything in it. "/g/a.upd" gives "." and "/d/a.upd" gives "../d": both stay, so neither
    // the game directory itself nor anything outside it is removed. A failed removal does not fail
    // the installation.
    const std::string below = downloadDir.lexically_relative(gameDir_).string();
    if (!below.empty() && below != "." && !StartsWith(below, "..")) {
        std::error_code code;
        fs::remove_all(downloadDir, code);
    }
    return Outcome::Installed;
}

// Needs an earlier InstallPackage that returned Replacement, since that call sets the source
// directory.
bool SimulatedInstall::RunReplacement(std::string* failure) {
    return CopyTree(updaterSource_, gameDir_, true, failure);
}

// Unpacks entry by entry and stops at the first failure, leaving the files already extracted.
bool SimulatedInstall::Unzip(const fs::path& archive, const fs::path& base, std::string* failure) {
    PackageReader reader;
    if (!reader.Open(archive, failure))
        return false;
    std::error_code code;
    fs::create_directories(base, code);
    for (size_t i = 0; i < reader.entries().size(); ++i) {
        const PackageEntry& entry = reader.entries()[i];
        if (!entry.utf8) {
            *failure = "the entry name " + Quoted(entry.storedName) + " is not UTF-8";
            return false;
        }
        fs::path target = base;
        for (const std::string& segment : PathSegments(FileKey(EncodeUtf8(entry.safeName))))
            target /= segment;
        if (entry.directory) {
            // The error code is not looked at; the check below decides, so a directory that
            // already exists is fine.
            fs::create_directories(target, code);
            if (!IsDirectory(target)) {
                *failure = "cannot create the directory " + PathText(target);
                return false;
            }
            continue;
        }
        // A name that yields no segments leaves target at base itself, which no file can replace.
        if (target == base || IsDirectory(target)) {
            *failure = "the entry " + Quoted(entry.storedName) + " names a directory";
            return false;
        }
        // An archive may list a file without an entry for its directory, so the parents are made
        // here.
        fs::create_directories(target.parent_path(), code);
        if (!reader.Extract(i, target, failure))
            return false;
    }
    return true;
}

// dir moves down with the recursion while base stays at the top of the package, so relative is
// always the path below the game directory.
bool SimulatedInstall::Walk(const fs::path& dir, const fs::path& base, bool treePackage,
                            std::string* failure) {
    bool listed = true;
    const std::vector<std::string> names = ListInNtfsOrder(dir, &listed);
    if (!listed) {
        *failure = "cannot list " + PathText(dir);
        return false;
    }
    for (const std::string& name : names) {
        const fs::path full = dir / name;
        const std::string relative = full.lexically_relative(base).string();
        const fs::path destination = gameDir_ / relative;
        if (IsDirectory(full)) {
            std::error_code code;
            // Three cases follow. A directory with entries that the game also has is walked file
            // by file. One the game lacks is copied whole by CopyTree, so no file in it is merged,
            // patched or taken as a delete list. An empty one that already exists needs nothing.
            const bool hasEntries = fs::directory_iterator(full, code) != fs::directory_iterator();
            const bool destinationExists = IsDirectory(destination);
            if (hasEntries && destinationExists) {
                if (!Walk(full, base, treePackage, failure))
                    return false;
                continue;
            }
            if (!destinationExists) {
                if (fs::exists(destination, code)) {
                    *failure = "cannot copy the directory " + Quoted(relative) + " over a file";
                    return false;
                }
                if (!CopyTree(full, destination, false, failure))
                    return false;
            }
            continue;
        }

        std::wstring wide;
        // A name that cannot be decoded leaves the rules with a lone backslash. Nothing here
        // changes the case of a path: it keeps the spelling Unzip gave it.
        if (!DecodeUtf8(BackslashPath(relative), &wide))
            wide.clear();
        const std::wstring lowerPath = L"\\" + wide;
        switch (install_rules::ActionFor(lowerPath, treePackage)) {
        case install_rules::FileAction::MergeLoginData:
            if (!MergeDataFiles(full, destination, failure))
                return false;
            break;
        case install_rules::FileAction::PatchIndex:
            if (!PatchIndexFile(full, destination, failure))
                return false;
            break;
        // MergeDataFiles reads the data file itself, from beside its index in the package.
        case install_rules::FileAction::SkipLoginData:
            break;
        // The list acts at its place in the listing: a file installed before it can be deleted by
        // it, and one that comes after it is installed again.
        case install_rules::FileAction::ApplyDeleteList:
            ApplyDeleteList(full, base);
            break;
        case install_rules::FileAction::Copy:
            // A directory at the destination fails before CopyFileOver runs, so its message is set
            // below. When an in-use file is passed over, failure may still hold a text although
            // the walk succeeds: callers must go by the result.
            if (IsDirectory(destination) || !CopyFileOver(full, destination, failure)) {
                if (install_rules::IsInUseFile(lowerPath))
                    break; // the launcher passes over such a file
                if (IsDirectory(destination))
                    *failure = "cannot copy " + Quoted(relative) + " over a directory";
                return false;
            }
            break;
        }
    }
    return true;
}

// Deleting is best effort: an unreadable list, a refused name, a missing file or a failed removal
// never fails the installation.
void SimulatedInstall::ApplyDeleteList(const fs::path& list, const fs::path& base) {
    std::string bytes;
    std::string error;
    if (!ReadWholeFile(list, &bytes, &error))
        return;
    install_rules::DeleteListSplitter words;
    const auto remove = [&](const std::string& word) {
        std::wstring name;
        if (!DecodeUtf8(word, &name) || !install_rules::IsDeletableName(name))
            return;
        // A file the same package brings: whether it stays depends on whether Windows lists the
        // list before or after the file's directory entry.
        fs::path inPackage = base;
        for (const std::string& segment : PathSegments(FileKey(word)))
            inPackage /= segment;
        // The note only records the doubt; the file is still removed from the game directory
        // below.
        if (IsFile(inPackage))
            orderNotes_.push_back("the delete list " + PathText(list) + " names " + Quoted(word) +
                                  ", which its package also brings: whether the file stays "
                                  "depends on the order in which Windows lists the package");
        const fs::path target = GamePath(word);
        if (!IsFile(target))
            return;
        std::error_code code;
        fs::remove(target, code);
    };
    words.Add(bytes, remove);
    words.Finish(remove);
}

// Works in an order that keeps the installed index for last: both indexes are loaded, every record
// gets its place in memory, the bytes are copied into the data file, and only then is the new
// index written. A failure before that last step leaves the old index on disk.
bool SimulatedInstall::MergeDataFiles(const fs::path& updateIndex, const fs::path& installedIndex,
                                      std::string* failure) {
    const fs::path updateData = WithoutExtension(updateIndex);
    const fs::path installedData = WithoutExtension(installedIndex);
    if (updateData.empty() || installedData.empty()) {
        *failure = "an index without a data file name";
        return false;
    }
    // Without an installed data file there is nothing to merge into, so both update files are
    // copied as they are. One message covers a missing update data file and a failure of either
    // copy.
    if (!IsFile(installedData)) {
        std::string error;
        if (IsFile(updateData) && CopyFileOver(updateData, installedData, &error) &&
            CopyFileOver(updateIndex, installedIndex, &error))
            return true;
        *failure = "in pathList.xml " + PathText(updateData) + " may be config error! or " +
                   PathText(updateIndex) + " file not exsited";
        return false;
    }
    if (!IsFile(updateIndex) || !IsFile(installedIndex)) {
        *failure =
            PathText(IsFile(updateIndex) ? installedIndex : updateIndex) + " file not exsited";
        return false;
    }
    index_merge::Bytes updateImage;
    index_merge::Bytes installed;
    uint64_t updateCount = 0;
    uint64_t installedCount = 0;
    const std::string loadFailure = PathText(installedIndex) + " file or " + PathText(updateIndex) +
                                    " file load error ,may be the file format wrong!";
    // The update index has to be loaded first, because its record count sets the spare room in the
    // installed image.
    if (!LoadIndexImage(updateIndex, index_file::kUpdateRecordSize, 0, &updateImage,
                        &updateCount) ||
        // Room for every update record appended as a new one: a growing image would briefly
        // take three times its size.
        !LoadIndexImage(installedIndex, index_file::kInstalledRecordSize, updateCount, &installed,
                        &installedCount)) {
        *failure = loadFailure;
        return false;
    }
    // An update without records succeeds before its data file is looked at, so that file may be
    // missing.
    if (updateCount == 0)
        return true;
    std::error_code code;
    const uint64_t updateDataSize = fs::file_size(updateData, code);
    if (code) {
        *failure = loadFailure;
        return false;
    }
    const uint64_t dataLength = fs::file_size(installedData, code);
    if (code || !MakePrivate(installedData, failure))
        return false;

    const auto records = UpdateRecords(updateImage, updateCount);
    // Swapping with an empty temporary gives the image's memory back before the copying starts;
    // its records already live in the vector above.
    index_merge::Bytes().swap(updateImage);
    index_merge::MergePlacer placer(installed, installedCount, dataLength, updateDataSize);
    std::vector<uint32_t> positions;
    // positions[i] belongs to records[i]. All records are placed before the first byte is written,
    // so a record that cannot be placed fails the merge with the data file's contents unchanged.
    for (const auto& entry : records) {
        uint32_t position = 0;
        switch (placer.Place(entry, &position)) {
        case index_merge::PlaceResult::Ok:
            break;
        case index_merge::PlaceResult::OutsideUpdateData:
            *failure = loadFailure;
            return false;
        case index_merge::PlaceResult::BeyondOffsetLimit:
            *failure = PathText(installedData) + " file would grow beyond 4 GiB";
            return false;
        }
        positions.push_back(position);
    }

    std::unique_ptr<FILE, FileCloser> source(std::fopen(updateData.c_str(), "rb"));
    // "r+b" writes into the existing file; "wb" would empty it and lose the bytes of the records
    // that do not change.
    std::unique_ptr<FILE, FileCloser> target(std::fopen(installedData.c_str(), "r+b"));
    if (!source || !target) {
        *failure = "cannot open " + PathText(source ? installedData : updateData);
        return false;
    }
    // A record may be up to 4 GiB long: its bytes are copied through a buffer of a fixed size.
    std::vector<char> buffer(size_t{1} << 16);
    for (size_t i = 0; i < records.size(); ++i) {
        const auto& record = records[i].record;
        // A record of length 0 needs no seek and skips the loop below.
        bool copied = record.length == 0 ||
                      (fseeko(source.get(), static_cast<off_t>(record.offset), SEEK_SET) == 0 &&
                       fseeko(target.get(), static_cast<off_t>(positions[i]), SEEK_SET) == 0);
        // Both files are positioned once and then advance together. A length of 150000 is copied
        // as 65536, 65536 and 18928 bytes. A short read counts as a failure, because the index
        // would otherwise name bytes that were never written.
        for (uint32_t done = 0; copied && done < record.length;) {
            const size_t piece = std::min<size_t>(buffer.size(), record.length - done);
            copied = std::fread(buffer.data(), 1, piece, source.get()) == piece &&
                     std::fwrite(buffer.data(), 1, piece, target.get()) == piece;
            done += static_cast<uint32_t>(piece);
        }
        if (!copied) {
            *failure = "cannot copy the bytes of record " + std::to_string(i) + " into " +
                       PathText(installedData);
            return false;
        }
    }
    // Buffered bytes may reach the disk only on closing, so a full disk can show up here first.
    // release keeps FileCloser from closing the file a second time.
    if (std::fclose(target.release()) != 0) {
        *failure = "cannot write " + PathText(installedData);
        return false;
    }
    return WriteImage(installedIndex, installed, failure);
}

// Changes the index alone and opens no data file. An installed index has the update's records
// applied to it; a missing one is replaced by a copy of the update index with its offsets marked.
bool SimulatedInstall::PatchIndexFile(const fs::path& updateIndex, const fs::path& installedIndex,
                                      std::string* failure) {
    index_merge::Bytes installed;
    uint64_t installedCount = 0;
    if (!IsFile(installedIndex)) {
        if (!CopyFileOver(updateIndex, installedIndex, failure))
            return false;
        if (!LoadIndexImage(installedIndex, index_file::kInstalledRecordSize, 0, &installed,
                            &installedCount))
            return true; // shorter than a header: no records to mark
        // A copy of 186 bytes holds the 136-byte header, two records of 20 bytes and 10 bytes
        // more: the image is 176 bytes long, and the last 10 are not touched.
        index_merge::MarkAllOffsets(installed, installedCount);
        // Written over the copy's first bytes; what follows the last whole record stays.
        std::unique_ptr<FILE, FileCloser> file(std::fopen(installedIndex.c_str(), "r+b"));
        if (!file ||
            std::fwrite(installed.data(), 1, installed.size(), file.get()) != installed.size()) {
            *failure = "cannot write " + PathText(installedIndex);
            return false;
        }
        return true;
    }
    index_merge::Bytes updateImage;
    uint64_t updateCount = 0;
    if (!IsFile(updateIndex) ||
        !LoadIndexImage(updateIndex, index_file::kUpdateRecordSize, 0, &updateImage,
                        &updateCount) ||
        !LoadIndexImage(installedIndex, index_file::kInstalledRecordSize, updateCount, &installed,
                        &installedCount)) {
        *failure = PathText(installedIndex) + " cannot be patched: an index cannot be loaded";
        return false;
    }
    if (updateCount == 0)
        return true;
    // The patcher works on the image in memory, in the order of the update's records, and the file
    // is written once after the last of them.
    index_merge::IndexPatcher patcher(installed, installedCount);
    for (const auto& entry : UpdateRecords(updateImage, updateCount))
        patcher.Apply(entry);
    return WriteImage(installedIndex, installed, failure);
}

} // namespace publish
