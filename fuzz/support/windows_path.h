// How Windows would resolve a relative name below a directory, told independently of the product's
// rules: the fuzz targets check that every name the rules accept stays below it.
#pragma once

#include <string>

namespace fuzz {

// True when name, appended to a directory path, names that directory or a place below it: it is
// not rooted ("\x", "/x", "\\server"), holds no ':' (a drive "C:x" or a stream; with
// streamsAllowed only a drive designator counts: "name:stream" is a part of a file), and walking
// its segments (separated by '\' or '/') never climbs above the start. A segment of dots and spaces
// only climbs one level when it has two or more dots (Windows drops trailing dots and spaces, so
// "...", ".. " and ". ." may act as ".."), and stays put otherwise; any other segment descends.
inline bool StaysInside(const std::wstring& name, bool streamsAllowed = false) {
    if (!name.empty() && (name[0] == L'\\' || name[0] == L'/'))
        return false;
    if (streamsAllowed ? name.size() >= 2 && name[1] == L':'
                       : name.find(L':') != std::wstring::npos)
        return false;
    long depth = 0;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of(L"\\/", start);
        if (end == std::wstring::npos)
            end = name.size();
        int dots = 0;
        bool onlyDotsAndSpaces = true;
        for (size_t i = start; i < end; ++i) {
            if (name[i] == L'.')
                ++dots;
            else if (name[i] != L' ')
                onlyDotsAndSpaces = false;
        }
        if (!onlyDotsAndSpaces)
            ++depth;
        else if (dots >= 2 && --depth < 0)
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace fuzz
