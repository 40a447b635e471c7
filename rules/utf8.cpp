// UTF-8 to and from wide strings of whole code points.
#include "rules/utf8.h"

namespace utf8 {

// Both decoders loop on this function, and their loops end because *pos moves by at least one byte
// on either result. After false, *code may hold a partial value.
bool DecodeNext(std::string_view bytes, size_t* pos, unsigned long* code) {
    const size_t i = *pos;
    const auto lead = static_cast<unsigned char>(bytes[i]);
    size_t extra = 0;
    // The smallest value that needs this many bytes. It catches overlong forms: C0 AF yields 0x2F,
    // below 0x80, and is refused.
    unsigned long least = 0;
    if (lead < 0x80) {
        *code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        *code = lead & 0x1F;
        extra = 1;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        *code = lead & 0x0F;
        extra = 2;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        *code = lead & 0x07;
        extra = 3;
        least = 0x10000;
    } else {
        *pos = i + 1;
        return false;
    }
    size_t k = 1;
    // Stops in front of the first byte that is no continuation, so that byte is read again as a
    // lead: E4 41 gives false, then "A".
    for (; k <= extra && i + k < bytes.size(); ++k) {
        const auto next = static_cast<unsigned char>(bytes[i + k]);
        if ((next & 0xC0) != 0x80)
            break;
        *code = (*code << 6) | (next & 0x3F);
    }
    *pos = i + k;
    // k exceeds extra only when every continuation byte was there; a sequence cut short fails
    // here.
    return k > extra && *code >= least && *code <= 0x10FFFF && (*code < 0xD800 || *code > 0xDFFF);
}

bool Decode(std::string_view bytes, std::wstring* text) {
    text->clear();
    // Each sequence takes at least one byte and yields one wchar_t, so the byte count is an upper
    // bound.
    text->reserve(bytes.size());
    size_t pos = 0;
    unsigned long code = 0;
    while (pos < bytes.size()) {
        // On failure, text keeps what was decoded before the refused sequence.
        if (!DecodeNext(bytes, &pos, &code))
            return false;
        text->push_back(static_cast<wchar_t>(code));
    }
    return true;
}

std::wstring DecodeReplacing(std::string_view bytes) {
    std::wstring text;
    size_t pos = 0;
    unsigned long code = 0;
    while (pos < bytes.size())
        text.push_back(DecodeNext(bytes, &pos, &code) ? static_cast<wchar_t>(code) : L'\uFFFD');
    return text;
}

// The lead byte carries the top bits, each following byte six more: 0x4E2D becomes E4 B8 AD.
void AppendCodePoint(unsigned long code, std::string* out) {
    if (code < 0x80) {
        *out += static_cast<char>(code);
    } else if (code < 0x800) {
        *out += static_cast<char>(0xC0 | (code >> 6));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out += static_cast<char>(0xE0 | (code >> 12));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (code >> 18));
        *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string Encode(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text)
        AppendCodePoint(static_cast<unsigned long>(c), &out);
    return out;
}

} // namespace utf8
