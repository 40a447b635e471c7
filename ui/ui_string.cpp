// CStdString members that are more than one line.
#include "ui/ui_string.h"

#include <cstdarg>
#include <cwchar>
#include <cwctype>
#include <vector>

// Implements the string operations on top of std::wstring, translating between its unsigned sizes
// and the int positions used by callers. Negative or oversized arguments are clamped or answered
// with -1 or an empty string, and null text is mostly treated as empty. Formatting builds a
// separate string first and then replaces the content.
CStdString::CStdString(const wchar_t* text, int length) {
    Assign(text, length);
}

void CStdString::Assign(const wchar_t* text, int length) {
    if (text == nullptr) {
        text_.clear();
        return;
    }
    // A negative length means up to the terminator. Otherwise exactly length units are copied,
    // embedded nulls included, so the caller must supply that many.
    if (length < 0)
        text_.assign(text);
    else
        text_.assign(text, static_cast<size_t>(length));
}

int CStdString::Compare(const wchar_t* text) const {
    return text_.compare(text ? text : L"");
}

int CStdString::CompareNoCase(const wchar_t* text) const {
    // Works on the terminated buffers, so anything after an embedded null is ignored.
    return _wcsicmp(text_.c_str(), text ? text : L"");
}

CStdString CStdString::Left(int length) const {
    if (length < 0)
        length = 0;
    return CStdString(text_.substr(0, static_cast<size_t>(length)));
}

CStdString CStdString::Mid(int pos, int length) const {
    if (pos < 0)
        pos = 0;
    // Past the end substr would throw, so this case returns early. For "abcdef", Mid(2, 3) gives
    // "cde" and Mid(6) gives an empty string.
    if (pos >= GetLength())
        return CStdString();
    return CStdString(text_.substr(static_cast<size_t>(pos),
                                   length < 0 ? std::wstring::npos : static_cast<size_t>(length)));
}

CStdString CStdString::Right(int length) const {
    if (length < 0)
        length = 0;
    // Also keeps the subtraction below from wrapping around when length exceeds the size.
    if (length >= GetLength())
        return *this;
    return CStdString(text_.substr(text_.size() - static_cast<size_t>(length)));
}

int CStdString::Find(wchar_t ch, int pos) const {
    if (pos < 0 || pos > GetLength())
        return -1;
    size_t found = text_.find(ch, static_cast<size_t>(pos));
    return found == std::wstring::npos ? -1 : static_cast<int>(found);
}

int CStdString::Find(const wchar_t* text, int pos) const {
    // A pos equal to the length is accepted: nothing but an empty text can be found there.
    if (text == nullptr || pos < 0 || pos > GetLength())
        return -1;
    size_t found = text_.find(text, static_cast<size_t>(pos));
    return found == std::wstring::npos ? -1 : static_cast<int>(found);
}

int CStdString::ReverseFind(wchar_t ch) const {
    size_t found = text_.rfind(ch);
    return found == std::wstring::npos ? -1 : static_cast<int>(found);
}

int CStdString::Replace(const wchar_t* from, const wchar_t* to) {
    // An empty search text would match at every position, so it counts as nothing to replace.
    if (from == nullptr || *from == 0)
        return 0;
    std::wstring replacement = to ? to : L"";
    size_t fromLength = wcslen(from);
    int count = 0;
    size_t pos = 0;
    while ((pos = text_.find(from, pos)) != std::wstring::npos) {
        text_.replace(pos, fromLength, replacement);
        // Continues after the inserted text, so a replacement containing from is not replaced
        // again: "aa" with "a" changed to "aa" becomes "aaaa", with a count of 2.
        pos += replacement.size();
        ++count;
    }
    return count;
}

void CStdString::MakeUpper() {
    for (auto& ch : text_)
        ch = static_cast<wchar_t>(std::towupper(ch));
}

void CStdString::MakeLower() {
    for (auto& ch : text_)
        ch = static_cast<wchar_t>(std::towlower(ch));
}

void CStdString::TrimLeft() {
    size_t first = 0;
    while (first < text_.size() && std::iswspace(text_[first]))
        ++first;
    text_.erase(0, first);
}

void CStdString::TrimRight() {
    // Works backwards to one past the last character kept; a string of nothing but white space
    // ends at 0 and is erased whole.
    size_t end = text_.size();
    while (end > 0 && std::iswspace(text_[end - 1]))
        --end;
    text_.erase(end);
}

namespace {

std::wstring FormatList(const wchar_t* format, va_list args) {
    std::vector<wchar_t> buffer(256);
    for (;;) {
        va_list copy;
        // Each attempt consumes its argument list, so a retry needs a fresh copy of args.
        va_copy(copy, args);
        int written = _vsnwprintf(buffer.data(), buffer.size() - 1, format, copy);
        va_end(copy);
        // A negative or too large result means the text did not fit, and the buffer doubles. A
        // text of 300 characters fails at 256 and fits at 512.
        if (written >= 0 && static_cast<size_t>(written) < buffer.size() - 1)
            return std::wstring(buffer.data(), static_cast<size_t>(written));
        // Ends the retries when formatting keeps failing, for example on an invalid argument; the
        // result is then empty.
        if (buffer.size() > (1u << 24))
            return std::wstring();
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

int CStdString::Format(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    // The old text stays intact until the new one is complete, so the arguments may point into
    // this string.
    text_ = FormatList(format ? format : L"", args);
    va_end(args);
    return GetLength();
}

int CStdString::SmallFormat(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    text_ = FormatList(format ? format : L"", args);
    va_end(args);
    return GetLength();
}
