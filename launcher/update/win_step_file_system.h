// The step engine's file operations on Windows files below the game directory.
#pragma once

#include "launcher/update/step_file_system.h"

#include <windows.h>

#include <string>

class WinStepFileSystem final : public release_step::StepFileSystem {
public:
    // root: the game directory, a full path with its trailing backslash.
    explicit WinStepFileSystem(std::wstring root) : root_(std::move(root)) {}

    release_step::PathKind Look(const std::wstring& path) override;
    bool ReadOnly(const std::wstring& path) override;
    bool List(const std::wstring& directory,
              std::vector<release_step::DirectoryEntry>* entries) override;
    bool Read(const std::wstring& path, uint64_t limit, std::string* bytes) override;
    bool Write(const std::wstring& path, const std::string& bytes) override;
    bool Flush(const std::wstring& path) override;
    bool MakeDirectory(const std::wstring& path) override;
    bool Rename(const std::wstring& from, const std::wstring& to) override;
    bool Remove(const std::wstring& path) override;
    release_step::FailureKind LastFailure() const override;
    std::wstring LastFailureText() const override;

    std::wstring FullPath(const std::wstring& path) const { return root_ + path; }

private:
    bool Failed();

    std::wstring root_;
    DWORD error_ = 0;
};
