// Reading a downloaded file back whole, bounded.
#include "common/file_read.h"

#include <wx/file.h>

// Takes the length once and refuses it before allocating anything, then demands exactly that many
// bytes, so a short read fails while an empty file succeeds without reading.
bool ReadFileAtMost(const wxString& path, uint64_t maxBytes, std::string* bytes) {
    wxFile file;
    if (!file.Open(path, wxFile::read))
        return false;
    const wxFileOffset length = file.Length();
    if (length < 0 || static_cast<uint64_t>(length) > maxBytes ||
        static_cast<uint64_t>(length) > bytes->max_size())
        return false;
    bytes->assign(static_cast<size_t>(length), '\0');
    return length == 0 || file.Read(bytes->data(), bytes->size()) == length;
}
