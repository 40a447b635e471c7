// Creating a file that is written from its start: downloads and unpacked package files.
#pragma once

#include <windows.h>

#include <cstdio>

// Opens path for writing from its start, as CreateFileW with CREATE_ALWAYS does, but creates a file
// that does not exist yet as a new one and empties only a file that exists. Under Wine,
// CREATE_ALWAYS empties even a file it has just created, with a truncation, and ext4 takes a file
// emptied by truncation for one rewritten in place and writes it to disk the moment it is closed.
// Every downloaded package and every unpacked file would go to disk at once, beside the work that
// follows, and the next flush of any file would wait for all of it.
[[nodiscard]] HANDLE CreateFileEmptied(const wchar_t* path, DWORD access, DWORD share,
                                       DWORD attributes);

// The same as a C stream opened for reading and writing (what _wfopen's "wb+" gives), shared for
// reading and writing; null when the file cannot be opened.
[[nodiscard]] FILE* OpenStreamEmptied(const wchar_t* path);
