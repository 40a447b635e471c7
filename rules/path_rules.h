// Tests on relative path names from outside (archive entry names, delete-list words): whether a
// name could lead out of the directory it is meant for.
#pragma once

#include <cstddef>
#include <string>

namespace path_rules {

inline bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// True for a path segment that Windows resolves to the parent directory: "..", and the forms it
// reads the same because it drops trailing dots and spaces from a name (".. ", "...", ". .").
// Any segment made of dots and spaces only, with at least two dots, counts.
bool IsParentSegment(const wchar_t* segment, size_t length);

// The end of the first parent segment of name (the position after it, before its separator), or
// std::wstring::npos when there is none.
size_t FindParentSegmentEnd(const std::wstring& name);

// True when name begins with a separator ("\x", "/x") or holds a drive designator ("C:x").
bool IsRooted(const std::wstring& name);

// True for a file name that Windows' file functions take exactly as it stands, so that the system
// below them (which reads names literally) names the same file: one segment, without characters
// Windows refuses in names, without the trailing dots and spaces that it drops, and not a device
// name ("NUL", "com1.txt"), which it reads as the device.
bool IsPlainFileName(const std::wstring& name);

} // namespace path_rules
