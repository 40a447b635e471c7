// Reading configuration files that may be delivered scrambled: the unscrambled ".tmp" copy, the
// read procedure around the profile functions and its XML variant.
#include "launcher/config/scrambled_file.h"

#include "launcher/config/profile_file.h"
#include "rules/scramble_format.h"
#include "rules/scramble_key.h"

#include <wx/filefn.h>

#include <cstdio>
#include <memory>
#include <string>

const wchar_t kDefaultConfigScrambleKey[] = L"TiRamB771893dex4620";

namespace {

const wchar_t kCopySuffix[] = L".tmp";

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<FILE, FileCloser>;

const wchar_t* StoredFileName(ScrambledFileReader reader) {
    switch (reader) {
    case ScrambledFileReader::AddressFile:
        return L"Do.ini";
    case ScrambledFileReader::StartupAddressFile:
        return L"do.ini";
    case ScrambledFileReader::WebPageFile:
    case ScrambledFileReader::WindowTitle:
        break;
    }
    return L"web.ini";
}

} // namespace

wxString ReadConfigScrambleKey(const wxString& launcherDir) {
    return ReadProfileText(launcherDir + L"qd.ini", L"Setup", L"ConfigScrambleKey",
                           kDefaultConfigScrambleKey);
}

bool UnscrambleConfigFile(const wxString& launcherDir, const wxString& storedName,
                          const wxString& key, const wxString& copyName) {
    const wxString storedPath = launcherDir + storedName;
    const wxString copyPath = launcherDir + copyName;

    std::string keyBytes;
    if (!scramble::KeyBytesFromText(key.ToStdWstring(), &keyBytes))
        return false;

    // Read-only access is enough: the stored file is never written.
    FilePointer stored(_wfopen(storedPath.wc_str(), L"rb"));
    if (!stored)
        return false;
    // The copy is written in binary mode; AppendTextMode gives the bytes a text-mode write
    // would store, so the copy keeps the form earlier launchers wrote.
    FilePointer copy(_wfopen(copyPath.wc_str(), L"wb"));
    if (!copy)
        return false;

    scramble::KeyStream stream(keyBytes);
    std::string chunk;
    std::string text;
    char buffer[4096];
    bool complete = true;
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, stored.get());
        if (n == 0)
            break;
        chunk.assign(buffer, n);
        scramble::Unscramble(stream, chunk);
        text.clear();
        scramble::AppendTextMode(chunk, text);
        if (std::fwrite(text.data(), 1, text.size(), copy.get()) != text.size()) {
            complete = false;
            break;
        }
    }
    complete = std::ferror(stored.get()) == 0 && complete;
    // A copy that could not be written whole (a full disk) would read as a file with fewer
    // values, silently: it is removed and the caller told instead.
    complete = std::fclose(copy.release()) == 0 && complete;
    if (!complete)
        DeleteFileIfExists(copyPath);
    return complete;
}

ScrambledProfileFile::ScrambledProfileFile(const wxString& launcherDir, ScrambledFileReader reader)
    : guarded_(reader != ScrambledFileReader::AddressFile) {
    const wxString storedName = StoredFileName(reader);
    const wxString copyName = storedName + kCopySuffix;
    const wxString storedPath = launcherDir + storedName;
    copyPath_ = launcherDir + copyName;
    readPath_ = storedPath;

    // The guarded readers leave everything, a leftover copy included, when there is no file.
    if (!guarded_ || wxFileExists(storedPath)) {
        // A copy left over by an interrupted run.
        DeleteFileIfExists(copyPath_);
        // No section header means scrambled (or empty, or missing, which the unscrambling then
        // reports).
        if (FirstProfileSectionName(storedPath).empty() &&
            UnscrambleConfigFile(launcherDir, storedName, ReadConfigScrambleKey(launcherDir),
                                 copyName) &&
            wxFileExists(copyPath_))
            readPath_ = copyPath_;
    }
    readable_ = wxFileExists(readPath_);
}

void ScrambledProfileFile::Read(const wchar_t* section, const wchar_t* key, wxString& value) const {
    if (readable_)
        ReadProfileValue(readPath_, section, key, value);
}

void ScrambledProfileFile::Finish() {
    if (finished_)
        return;
    finished_ = true;
    if (guarded_ && !readable_)
        return;
    DeleteFileIfExists(copyPath_);
}

bool ParseScrambledXmlFile(const wxString& launcherDir, const wxString& fileName,
                           const XmlFileParser& parse) {
    if (parse(launcherDir + fileName))
        return true;
    const wxString copyName = fileName + kCopySuffix;
    const wxString copyPath = launcherDir + copyName;
    DeleteFileIfExists(copyPath);
    if (!UnscrambleConfigFile(launcherDir, fileName, ReadConfigScrambleKey(launcherDir), copyName))
        return false;
    if (!parse(copyPath))
        return false;
    DeleteFileIfExists(copyPath);
    return true;
}
