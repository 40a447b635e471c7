// Tests on relative path names from outside.
#include "rules/path_rules.h"

namespace path_rules {

bool IsParentSegment(const wchar_t* segment, size_t length) {
    size_t dots = 0;
    for (size_t i = 0; i < length; ++i) {
        if (segment[i] == L'.')
            ++dots;
        else if (segment[i] != L' ')
            return false;
    }
    return dots >= 2;
}

size_t FindParentSegmentEnd(const std::wstring& name) {
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !IsSeparator(name[end]))
            ++end;
        if (IsParentSegment(name.data() + start, end - start))
            return end;
        start = end + 1;
    }
    return std::wstring::npos;
}

bool IsRooted(const std::wstring& name) {
    if (!name.empty() && IsSeparator(name[0]))
        return true;
    return name.size() >= 2 && name[1] == L':';
}

} // namespace path_rules
