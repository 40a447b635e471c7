// Reading skin resources (skin files, images) from the skin package ZIP or the resource folder.
#pragma once

#include <cstdint>
#include <string>

namespace ui {

// How a read ended.
enum class ReadResult {
    ok,
    missing,  // no such file or entry, or the package cannot be opened
    tooLarge, // larger than kMaxResourceSize: refused before anything is allocated for it
    damaged,  // the bytes cannot be read in full (short file, bad compressed data, CRC mismatch)
};

// The largest resource read. Skin files and images are a few hundred kilobytes at most; the size
// a package entry claims is taken from the package itself, so without a bound a damaged or forged
// bt.dat could make every read allocate gigabytes.
constexpr uint64_t kMaxResourceSize = 32u << 20;

// Reads the resource called name (forward or back slashes, letter case ignored inside the package)
// into bytes: from the ZIP package set with CPaintManagerUI::SetResourceZip when one is set,
// otherwise from the resource path on disk. The package is opened for each read and closed again,
// so it never stays locked (an update may replace it).
[[nodiscard]] ReadResult ReadResource(const std::wstring& name, std::string* bytes);

// Reads a whole file from disk (at most kMaxResourceSize bytes).
[[nodiscard]] ReadResult ReadDiskFile(const std::wstring& path, std::string* bytes);

// Reads one entry of the ZIP archive at zipPath (at most kMaxResourceSize bytes).
[[nodiscard]] ReadResult ReadZipEntry(const std::wstring& zipPath, const std::wstring& entryName,
                                      std::string* bytes);

} // namespace ui
