// CMarkup::LoadFromFile: a document read from disk, relative to the launcher directory by default.
#include "ui/markup.h"

#include <string>

#include "ui/paint_manager.h"
#include "ui/resource_package.h"

// Builds a full path from the name, reads the file's bytes and hands them to LoadFromMem, which
// decodes and parses them. When reading fails, the old document is replaced by an invalid one that
// carries the message.
bool CMarkup::LoadFromFile(const wchar_t* pstrFilename, int encoding,
                           const wchar_t* pstrDirectory) {
    std::wstring name = pstrFilename ? pstrFilename : L"";
    // A colon in second place, as in "C:\a.xml", or two leading backslashes mark a full path, and
    // pstrDirectory is then ignored.
    bool absolute = (name.size() > 1 && name[1] == L':') || (name.rfind(L"\\\\", 0) == 0);
    std::wstring path;
    if (absolute)
        path = name;
    else if (pstrDirectory != nullptr && *pstrDirectory != 0)
        path = std::wstring(pstrDirectory) + name;
    else
        path = CPaintManagerUI::GetInstancePath().str() + name;

    std::string bytes;
    ui::ReadResult read = ui::ReadDiskFile(path, &bytes);
    if (read != ui::ReadResult::ok) {
        SetReadError(read == ui::ReadResult::tooLarge ? path + L" is larger than the reader takes"
                                                      : L"cannot read " + path);
        return false;
    }
    return LoadFromMem(reinterpret_cast<const unsigned char*>(bytes.data()),
                       static_cast<unsigned long>(bytes.size()), encoding);
}
