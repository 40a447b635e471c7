// Opening and saving the files of the configuration stores as UTF-8 wxFileConfig documents.
#include "launcher/config/store_file.h"

#include "launcher/config/store_format.h"

#include <windows.h>

#include <wx/log.h>
#include <wx/wfstream.h>

namespace {

// The name a file is written under while it is saved, beside its real name.
constexpr wchar_t kSavingSuffix[] = L".saving";

} // namespace

std::unique_ptr<wxFileConfig> OpenStoreFile(const wxString& path) {
    std::unique_ptr<wxFileInputStream> stream;
    {
        // A missing file is an ordinary answer here, not a run-log line.
        wxLogNull quiet;
        stream = std::make_unique<wxFileInputStream>(path);
    }
    if (!stream->IsOk())
        return nullptr;
    return ReadStoreDocument(*stream);
}

bool SaveStoreFile(wxFileConfig& config, const wxString& path) {
    // Written beside the file and moved over it in one step: a crash or a full disk during the
    // save leaves the old file whole (qd.ini holds the server addresses and the scramble key).
    // A read-only file is refused, as a write in place would be: some systems' move replaces
    // it regardless.
    const DWORD attributes = GetFileAttributesW(path.wc_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return false;
    const wxString temporary = path + kSavingSuffix;
    bool written = false;
    {
        wxLogNull quiet; // a failed save is the caller's answer, not a run-log line of its own
        wxFileOutputStream stream(temporary);
        if (!stream.IsOk())
            return false;
        written = WriteStoreDocument(config, stream) && stream.GetFile()->Flush();
        written = stream.Close() && written;
    }
    if (!written || !MoveFileExW(temporary.wc_str(), path.wc_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temporary.wc_str());
        return false;
    }
    return true;
}
