// Reading skin resources (skin files, images) from the skin package ZIP or the resource folder.
#pragma once

#include <string>

namespace ui {

// Reads the resource called name (forward or back slashes, letter case ignored inside the package)
// into bytes: from the ZIP package set with CPaintManagerUI::SetResourceZip when one is set,
// otherwise from the resource path on disk. The package is opened for each read and closed again,
// so it never stays locked (an update may replace it). False when it cannot be read.
[[nodiscard]] bool ReadResource(const std::wstring& name, std::string* bytes);

// Reads a whole file from disk.
[[nodiscard]] bool ReadDiskFile(const std::wstring& path, std::string* bytes);

// Reads one entry of the ZIP archive at zipPath.
[[nodiscard]] bool ReadZipEntry(const std::wstring& zipPath, const std::wstring& entryName,
                                std::string* bytes);

} // namespace ui
