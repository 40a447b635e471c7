// The file operations an update step is staged, committed and recovered with, over the game
// directory: the whole of what the step engine (release_step.h) asks of a disk. The Windows
// implementation is win_step_file_system.h; the crash-state tests record every call and build what
// a power cut leaves. Standard C++ only.
//
// Paths are relative to the game directory, with backslashes between their parts. The model the
// engine relies on is the one NTFS keeps: creating, renaming and removing are recorded in the order
// they are made (the file system's journal), while a file's bytes written since its last Flush may
// be lost, cut off or zero-filled, when the power goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace release_step {

enum class PathKind { Missing, File, Directory };

struct DirectoryEntry {
    std::wstring name;
    bool directory = false;
};

// Why the last call failed.
enum class FailureKind {
    None,
    Held,  // another program holds the file open: trying again later may succeed
    Other, // anything else (missing, refused, no space, a damaged file)
};

class StepFileSystem {
public:
    virtual ~StepFileSystem() = default;

    virtual PathKind Look(const std::wstring& path) = 0;
    // A file the system refuses to replace until its owner allows it.
    virtual bool ReadOnly(const std::wstring& path) = 0;
    // The entries of a directory, without "." and "..", in no particular order.
    [[nodiscard]] virtual bool List(const std::wstring& directory,
                                    std::vector<DirectoryEntry>* entries) = 0;
    // The whole file, when it holds at most limit bytes.
    [[nodiscard]] virtual bool Read(const std::wstring& path, uint64_t limit,
                                    std::string* bytes) = 0;
    // Creates the file, or empties the one there, and writes bytes into it; not durable until
    // Flush.
    [[nodiscard]] virtual bool Write(const std::wstring& path, const std::string& bytes) = 0;
    // Makes every byte of the file durable.
    [[nodiscard]] virtual bool Flush(const std::wstring& path) = 0;
    // True also when the directory exists already; its parent must exist.
    [[nodiscard]] virtual bool MakeDirectory(const std::wstring& path) = 0;
    // Moves a file or directory to a new name, replacing a file of that name.
    [[nodiscard]] virtual bool Rename(const std::wstring& from, const std::wstring& to) = 0;
    // Removes a file or an empty directory; true also when nothing is there.
    [[nodiscard]] virtual bool Remove(const std::wstring& path) = 0;

    // What the last failed call met, and a text for the run log (the system's error code).
    virtual FailureKind LastFailure() const = 0;
    virtual std::wstring LastFailureText() const = 0;
};

} // namespace release_step
