// The size of one local file.
#include "launcher/update/file_size.h"

#include <wx/filefn.h>
#include <wx/filename.h>

#include <limits>

#include "launcher/run_log.h"

uint64_t QueryFileSize64(const wxString& path) {
    // A missing file usually means that the update server's file list names a file its file
    // directory does not hold, hence the wording.
    if (!wxFileExists(path)) {
        RUNLOG_ERROR(" pathList.xml %s error in update server", path);
        return 1;
    }
    const wxULongLong size = wxFileName::GetSize(path);
    if (size == wxInvalidSize) {
        RUNLOG_ERROR(" file %s read error,please check your update server config,eg pathList.xml "
                     "and file dir whether exsits!",
                     path);
        return 1;
    }
    return size.GetValue();
}

uint32_t QueryFileSize(const wxString& path) {
    const uint64_t size = QueryFileSize64(path);
    if (size > std::numeric_limits<uint32_t>::max())
        return 1;
    return static_cast<uint32_t>(size);
}
