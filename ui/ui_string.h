// CStdString: the wide string type of the skinned-window layer (a thin wrapper over std::wstring).
#pragma once

#include <windows.h>

#include <string>

// Wraps one std::wstring and gives it an interface of int lengths and plain wide pointers.
// Constructors, assignments and operators that take a pointer accept null as empty text, so
// callers need not check first. Short members are defined here and pass straight to the wrapped
// string; the longer ones are in the source file. The string owns its characters, and the pointers
// and references it hands out refer to that storage.
class CStdString {
public:
    CStdString() = default;
    CStdString(const wchar_t* text) : text_(text ? text : L"") {}
    CStdString(const wchar_t* text, int length);
    // Makes a string of length 1 even for a null character, so IsEmpty is then false.
    CStdString(wchar_t ch) : text_(1, ch) {}
    CStdString(const std::wstring& text) : text_(text) {}
    CStdString(std::wstring&& text) : text_(std::move(text)) {}

    // Counts UTF-16 units, not characters: one outside the basic plane counts as two.
    int GetLength() const { return static_cast<int>(text_.size()); }
    bool IsEmpty() const { return text_.empty(); }
    void Empty() { text_.clear(); }
    const wchar_t* GetData() const { return text_.c_str(); }
    // Lets the string be passed where a wide pointer is expected. The pointer is good only until
    // the string is changed or destroyed; a printf-style call needs GetData, since no conversion
    // happens in variable arguments.
    operator const wchar_t*() const { return text_.c_str(); }
    const std::wstring& str() const { return text_; }
    // Gives direct write access to the content; changes made through it can invalidate pointers
    // from GetData.
    std::wstring& str() { return text_; }

    // The index is not checked: callers keep it from 0 to GetLength() - 1.
    wchar_t GetAt(int index) const { return text_[static_cast<size_t>(index)]; }
    void SetAt(int index, wchar_t ch) { text_[static_cast<size_t>(index)] = ch; }
    wchar_t operator[](int index) const { return GetAt(index); }

    // The default length of -1 copies up to the terminator.
    void Assign(const wchar_t* text, int length = -1);
    void Append(const wchar_t* text) { text_ += text ? text : L""; }

    CStdString& operator=(const wchar_t* text) {
        text_ = text ? text : L"";
        return *this;
    }
    CStdString& operator=(wchar_t ch) {
        text_.assign(1, ch);
        return *this;
    }
    CStdString& operator+=(const CStdString& other) {
        text_ += other.text_;
        return *this;
    }
    CStdString& operator+=(const wchar_t* text) {
        Append(text);
        return *this;
    }
    CStdString& operator+=(wchar_t ch) {
        text_ += ch;
        return *this;
    }

    // Ordinal comparison by code units (0 when equal, <0 or >0 otherwise).
    int Compare(const wchar_t* text) const;
    int CompareNoCase(const wchar_t* text) const;

    CStdString Left(int length) const;
    // With the default length of -1 the result runs to the end of the string.
    CStdString Mid(int pos, int length = -1) const;
    CStdString Right(int length) const;
    // Index of the first occurrence at or after pos, -1 when absent.
    int Find(wchar_t ch, int pos = 0) const;
    int Find(const wchar_t* text, int pos = 0) const;
    int ReverseFind(wchar_t ch) const;
    // Replaces every occurrence of from by to; returns the number of replacements.
    int Replace(const wchar_t* from, const wchar_t* to);
    void MakeUpper();
    void MakeLower();
    void TrimLeft();
    void TrimRight();

    // printf-style formatting (wide format string).
    int Format(const wchar_t* format, ...);
    int SmallFormat(const wchar_t* format, ...);

    friend bool operator==(const CStdString& a, const CStdString& b) { return a.text_ == b.text_; }
    friend bool operator!=(const CStdString& a, const CStdString& b) { return a.text_ != b.text_; }
    // Orders by code unit, so "Z" sorts before "a"; this is the order sorted containers use by
    // default.
    friend bool operator<(const CStdString& a, const CStdString& b) { return a.text_ < b.text_; }
    // Goes through Compare, so a null pointer equals an empty string.
    friend bool operator==(const CStdString& a, const wchar_t* b) { return a.Compare(b) == 0; }
    friend bool operator!=(const CStdString& a, const wchar_t* b) { return a.Compare(b) != 0; }
    friend CStdString operator+(const CStdString& a, const CStdString& b) {
        return CStdString(a.text_ + b.text_);
    }
    friend CStdString operator+(const CStdString& a, const wchar_t* b) {
        return CStdString(a.text_ + (b ? b : L""));
    }
    friend CStdString operator+(const wchar_t* a, const CStdString& b) {
        // Null is replaced before the std::wstring is built, as constructing one from null is
        // undefined.
        return CStdString((a ? std::wstring(a) : std::wstring()) + b.text_);
    }

private:
    std::wstring text_;
};
