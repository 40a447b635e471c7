// The files an update step put in place, made durable in one pass before the step's version is
// recorded. The install walk's copies and moves, and the unpacked files they came from, reach the
// disk from the cache in their own time, while "version.ini" is flushed as soon as it is saved: a
// power cut right after the version is recorded could leave the step's files short or zero-filled.
// Flushing every file as it is written would cost a disk round trip each during the walk; the
// step's files are remembered instead and flushed together at its end.
#pragma once

#include <windows.h>
#include <wx/string.h>

#include <vector>

class StepWrites {
public:
    // A file, or a directory whose every file below it, that the step put in place.
    void Add(const wxString& path) { paths_.push_back(path); }

    // Flushes every file added since the last successful call, then forgets them. A path that no
    // longer exists is passed over (a later delete list removed it); a read-only file is made
    // writable for the flush and read-only again. False at the first file that cannot be opened
    // or flushed, with its path in *failedPath and the system's error code in *error; the files
    // are then kept for another call.
    [[nodiscard]] bool FlushAll(wxString* failedPath, DWORD* error);

    size_t size() const { return paths_.size(); }

private:
    std::vector<wxString> paths_;
};
