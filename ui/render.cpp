// Parsing of skin image descriptions ("file='a.png' source='...' corner='...'").
#include "ui/render.h"

#include <cwchar>

#include "ui/control.h"

namespace ui {

// Splits a skin's image description into key and value pairs and stores the known ones in a
// drawing that is first reset to its defaults. Text without an equals sign is taken whole as a
// file name; otherwise pos walks over separators, a key and its value until the text ends. Unknown
// keys are skipped and a repeated key overwrites the earlier one. The result depends on the file
// name alone, so other fields may be filled even when it is false.
bool ParseImageDescription(const CStdString& description, ImageDrawing* drawing) {
    *drawing = ImageDrawing();
    const std::wstring& text = description.str();
    if (text.find(L'=') == std::wstring::npos) {
        drawing->file = CStdString(text);
        drawing->file.TrimLeft();
        drawing->file.TrimRight();
        return !drawing->file.IsEmpty();
    }
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && (iswspace(text[pos]) || text[pos] == L','))
            ++pos;
        size_t equals = text.find(L'=', pos);
        // Trailing text without an equals sign ends the scan; the pairs read so far are kept.
        if (equals == std::wstring::npos)
            break;
        std::wstring key = text.substr(pos, equals - pos);
        while (!key.empty() && iswspace(key.back()))
            key.pop_back();
        pos = equals + 1;
        while (pos < text.size() && iswspace(text[pos]))
            ++pos;
        std::wstring value;
        // The value ends at the same kind of quote that opened it, so the other kind can appear
        // inside. An unquoted value runs to the next white space and keeps its commas.
        if (pos < text.size() && (text[pos] == L'\'' || text[pos] == L'"')) {
            wchar_t quote = text[pos++];
            size_t end = text.find(quote, pos);
            if (end == std::wstring::npos)
                end = text.size();
            value = text.substr(pos, end - pos);
            // Without a closing quote this lands one past the end of the text, which the loop
            // conditions accept as finished.
            pos = end + 1;
        } else {
            size_t end = pos;
            while (end < text.size() && !iswspace(text[end]))
                ++end;
            value = text.substr(pos, end - pos);
            pos = end;
        }
        if (key == L"file" || key == L"res") {
            drawing->file = CStdString(value);
        } else if (key == L"source") {
            drawing->source = ParseRect(value.c_str());
            drawing->hasSource = true;
        } else if (key == L"corner") {
            drawing->corner = ParseRect(value.c_str());
        } else if (key == L"dest") {
            drawing->dest = ParseRect(value.c_str());
            drawing->hasDest = true;
        } else if (key == L"fade") {
            // Clamped before narrowing to a byte: 300 becomes 255 instead of wrapping round to 44.
            int fade = _wtoi(value.c_str());
            drawing->fade = static_cast<BYTE>(fade < 0 ? 0 : (fade > 255 ? 255 : fade));
        }
    }
    return !drawing->file.IsEmpty();
}

} // namespace ui
