// Opening and saving the files of the configuration stores as UTF-8 wxFileConfig documents.
#include "launcher/config/store_file.h"

#include <wx/log.h>
#include <wx/strconv.h>
#include <wx/wfstream.h>

namespace {

const wxMBConvUTF8& StoreConversion() {
    static const wxMBConvUTF8 conversion(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
    return conversion;
}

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
    return std::make_unique<wxFileConfig>(*stream, StoreConversion());
}

bool SaveStoreFile(wxFileConfig& config, const wxString& path) {
    wxFileOutputStream stream(path);
    if (!stream.IsOk())
        return false;
    return config.Save(stream, StoreConversion()) && stream.Close();
}
