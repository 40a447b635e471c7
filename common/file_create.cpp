// Creating a file that is written from its start.
#include "common/file_create.h"

#include <fcntl.h>
#include <io.h>

#include <cstdint>

HANDLE CreateFileEmptied(const wchar_t* path, DWORD access, DWORD share, DWORD attributes) {
    HANDLE file = CreateFileW(path, access, share, nullptr, CREATE_NEW, attributes, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS)
        file = CreateFileW(path, access, share, nullptr, CREATE_ALWAYS, attributes, nullptr);
    return file;
}

FILE* OpenStreamEmptied(const wchar_t* path) {
    const HANDLE file = CreateFileEmptied(path, GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (descriptor == -1) {
        CloseHandle(file);
        return nullptr;
    }
    // A descriptor's stream never empties the file: "w" here only allows writing.
    FILE* stream = _fdopen(descriptor, "w+b");
    if (stream == nullptr)
        _close(descriptor); // closes the handle too
    return stream;
}
