// The rules of the install walk that need no file access: what happens to each unpacked file of
// a package (by its lower-cased path), the tables of in-use and protection-service files, and how
// a delete list splits into the names it deletes. The launcher's walk (file_install.cpp) and the
// publisher's tool, which builds packages for the walk and checks them, both use them. Standard
// C++ only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace install_rules {

// What the walk does with one unpacked file.
enum class FileAction {
    MergeLoginData, // "login.dat.i" of a ".upd" package: merged into the installed pair
    PatchIndex, // any other index file (".i") of a ".upd" package: patched into the installed one
    SkipLoginData,   // "login.dat": not installed; its bytes arrive through the merge of its index
    ApplyDeleteList, // "del.lst": applied, not installed
    Copy,            // everything else: copied over its destination
};

// The action for the file at lowerPath: its full path, lower-cased, with a backslash before the
// file name as the walk forms it. Index files of a ".tre" package (isTreePackage) are copied.
FileAction ActionFor(const std::wstring& lowerPath, bool isTreePackage);

// The lower-cased path ends with a name of the in-use table (protection and runtime libraries
// that running programs may hold: a failed copy of one is passed over) / of the protection
// service's files (the service is removed before one is copied). The names carry no separator,
// so longer names that end with them match too.
bool IsInUseFile(const std::wstring& lowerPath);
bool IsProtectionServiceFile(const std::wstring& lowerPath);

// Words of a delete list longer than this many bytes are passed over whole.
constexpr size_t kMaxDeleteWordBytes = 255;

// Splits a delete list into its words: runs of bytes between spaces, tabs and line ends. Feed the
// list's bytes in pieces of any size, then call Finish; onWord(const std::string&) is called for
// every word of at most kMaxDeleteWordBytes bytes, in list order.
class DeleteListSplitter {
public:
    template <typename OnWord> void Add(std::string_view bytes, OnWord&& onWord) {
        for (char c : bytes) {
            if (IsSpace(c)) {
                EndWord(onWord);
            } else if (word_.size() < kMaxDeleteWordBytes) {
                word_.push_back(c);
            } else {
                tooLong_ = true;
            }
        }
    }
    template <typename OnWord> void Finish(OnWord&& onWord) { EndWord(onWord); }

    static bool IsSpace(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }

private:
    template <typename OnWord> void EndWord(OnWord& onWord) {
        if (!word_.empty() && !tooLong_)
            onWord(static_cast<const std::string&>(word_));
        word_.clear();
        tooLong_ = false;
    }

    std::string word_;
    bool tooLong_ = false;
};

// True when a delete-list name (decoded from UTF-8) may be deleted: relative to the launcher
// directory, not rooted, without a drive designator or ':' and without a ".." segment.
bool IsDeletableName(const std::wstring& name);

} // namespace install_rules
