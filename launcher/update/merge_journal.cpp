// The merge journal "merge.journal".
#include "launcher/update/merge_journal.h"

#include "launcher/run_log.h"
#include "launcher/system/file_handle.h"
#include "launcher/update/data_merge.h"

#include <windows.h>
#include <wx/arrstr.h>
#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/log.h>

#include <vector>

namespace merge_journal {
namespace {

// The journal's lines: the versions, then the index paths. Empty when there is none.
std::vector<wxString> ReadJournal(const wxString& path) {
    std::vector<wxString> lines;
    wxFFile file;
    wxString text;
    {
        wxLogNull quiet;
        if (!wxFileExists(path) || !file.Open(path, "rb") || !file.ReadAll(&text, wxConvUTF8))
            return lines;
    }
    for (const wxString& line : wxSplit(text, '\n', '\0')) {
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

bool WriteFailed(const wxString& path, DWORD error) {
    RUNLOG_ERROR(" %s cannot be written because %d, the merge does not begin", path,
                 static_cast<int>(error));
    return false;
}

// Appends text to the file at path (created when missing) and flushes it; every result checked.
bool AppendFlushed(const wxString& path, const wxString& text) {
    FileHandle file(CreateFileW(path.wc_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return WriteFailed(path, GetLastError());
    const wxScopedCharBuffer utf8 = text.utf8_str();
    DWORD written = 0;
    if (!WriteFile(file.get(), utf8.data(), static_cast<DWORD>(utf8.length()), &written, nullptr))
        return WriteFailed(path, GetLastError());
    if (written != utf8.length())
        return WriteFailed(path, ERROR_DISK_FULL);
    if (!FlushFileBuffers(file.get()) || !file.Close())
        return WriteFailed(path, GetLastError());
    return true;
}

} // namespace

bool Note(const wxString& path, const wxString& versions, const wxString& index) {
    std::vector<wxString> lines = ReadJournal(path);
    if (!lines.empty() && lines.front() != versions) {
        Commit(path);
        lines = ReadJournal(path);
        if (!lines.empty()) {
            RUNLOG_ERROR(" %s of a recorded step cannot be settled, the merge does not begin",
                         path);
            return false;
        }
    }
    // A journal without its versions line (empty or unreadable) is started again.
    if (lines.empty() && wxFileExists(path) && !DeleteFileW(path.wc_str()))
        return WriteFailed(path, GetLastError());
    return AppendFlushed(path, (lines.empty() ? versions + "\n" : wxString()) + index + "\n");
}

void Commit(const wxString& path) {
    const std::vector<wxString> lines = ReadJournal(path);
    bool committed = true;
    for (size_t i = 1; i < lines.size(); ++i)
        committed = CommitDataMerge(lines[i]) && committed;
    // Usually there is none; an empty or unreadable one goes too.
    if (committed)
        DeleteFileW(path.wc_str());
}

void Settle(const wxString& path, const wxString& versions) {
    const std::vector<wxString> lines = ReadJournal(path);
    if (lines.empty()) {
        DeleteFileW(path.wc_str());
        return;
    }
    if (lines.front() != versions) {
        Commit(path);
        return;
    }
    // The step was not recorded: its merges are undone, so the game is at the recorded versions.
    bool rolledBack = true;
    for (size_t i = lines.size(); i-- > 1;)
        rolledBack = RollBackDataMerge(lines[i]) && rolledBack;
    if (rolledBack)
        DeleteFileW(path.wc_str());
    else
        RUNLOG_ERROR(" the merges of %s are not all rolled back, tried again at the next start",
                     path);
}

} // namespace merge_journal
