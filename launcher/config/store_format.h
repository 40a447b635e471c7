// The configuration stores' documents (qd.ini, version.ini, resolution.ini) as UTF-8 wxFileConfig
// text, apart from the files that hold them (store_file.h). No Windows headers: the format also
// builds natively for fuzzing.
#pragma once

#include <wx/fileconf.h>
#include <wx/stream.h>

#include <memory>

// Reads a document from stream (UTF-8, invalid sequences kept in the private-use area, so that
// they are written back as they were).
std::unique_ptr<wxFileConfig> ReadStoreDocument(wxInputStream& stream);

// Writes the whole configuration to stream with the same conversion; false when it fails.
[[nodiscard]] bool WriteStoreDocument(wxFileConfig& config, wxOutputStream& stream);
