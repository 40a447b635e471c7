// The file index of a release: every file the whole game at its Version ships, with its size and
// SHA-256 and where its bytes lie in the release's base packages (package, entry, offsets,
// deflated size, method, and the blocks of files deflated in blocks), so that a repair of an
// installed game can tell which files differ and fetch only their bytes.
//
// It is served beside the package lists under a digest name ("lists/[K/]files-VERSION-D.xml"),
// pinned by the manifest on "<base>" with an element the patch module does not read, and signed
// like the lists when the site is signed:
//
//   <base><files url=... size=... sha256=.../><fileindex url=... size=... sha256=.../></base>
#pragma once

#include "tools/publish/zip_package.h"

#include <string>
#include <vector>

namespace publish {

// The element on the manifest's <base> that pins the index, after <files>: the patch module reads
// only the first child of <base>, and of every other element only the children it knows.
constexpr char kFileIndexElement[] = "fileindex";
// The stem of the index's served name: "files-VERSION".
constexpr char kFileIndexStem[] = "files-";

struct IndexedFile {
    std::string path; // the game-relative path, '/' between segments
    uint64_t size = 0;
    std::string sha256;
    std::string package; // the base package's item name: "base-1.1.upd"
    std::string url;     // its address as its list gives it: "packages/base-1.1-D.upd"
    std::string entry;   // the entry's stored name
    EntryLocation location;
    std::vector<DeflateBlock> blocks; // for a file deflated in blocks
};

// Files the launcher or the game write themselves, which a repair must leave as they are: the
// launcher's settings with the player's server pick (qd.ini), the settings files it writes, its
// log and server list, and the update's own files and folders.
bool IsLeftOutOfFileIndex(const std::string& relativePath);

// The index's text for Version version.
std::string FileIndexText(const std::string& version, const std::vector<IndexedFile>& files);
// Reads an index; false with the reason when it is no index or a value is malformed.
[[nodiscard]] bool ParseFileIndex(const std::string& text, std::string* version,
                                  std::vector<IndexedFile>* files, std::string* error);

} // namespace publish
