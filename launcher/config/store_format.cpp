// The configuration stores' documents as UTF-8 wxFileConfig text.
#include "launcher/config/store_format.h"

#include <wx/strconv.h>

namespace {

// Reading and writing share this one converter, because invalid bytes mapped to private-use
// characters on reading return to their original bytes only under the same mapping.
const wxMBConvUTF8& StoreConversion() {
    static const wxMBConvUTF8 conversion(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
    return conversion;
}

} // namespace

std::unique_ptr<wxFileConfig> ReadStoreDocument(wxInputStream& stream) {
    return std::make_unique<wxFileConfig>(stream, StoreConversion());
}

bool WriteStoreDocument(wxFileConfig& config, wxOutputStream& stream) {
    return config.Save(stream, StoreConversion());
}
