// Opening and saving the files of the configuration stores as UTF-8 wxFileConfig documents.
#pragma once

#include <wx/fileconf.h>
#include <wx/string.h>

#include <memory>

// Reads the file at path into a configuration (UTF-8, invalid sequences kept in the private-use
// area); null when the file cannot be opened.
std::unique_ptr<wxFileConfig> OpenStoreFile(const wxString& path);

// Writes the whole configuration over the file at path with the same conversion. Entries the
// caller did not change keep what the file held. The file is replaced in one step: when the save
// fails (false), the file keeps its old bytes.
[[nodiscard]] bool SaveStoreFile(wxFileConfig& config, const wxString& path);
