// The scrambled form of configuration files: the key stream and the byte arithmetic around it.
//
// A scrambled file has no header and exactly as many bytes as the plain text it carries: byte n
// is plain byte n plus key-stream byte k(n), modulo 256. The key stream walks the first eight
// bytes of a zero-filled key buffer; it starts at position L (the key's length in bytes) when
// L is at most 7 and at 0 otherwise, and wraps from 7 back to 0. So a long key contributes only
// its first eight bytes, a short key is preceded by zero bytes, and an empty key changes nothing.
//
// Nothing here touches files, locales or the operating system, so it also builds natively.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace scramble {

// Key bytes beyond this count are ignored (the key lives in a 50-byte zero-terminated buffer).
constexpr std::size_t kMaxKeyBytes = 49;

// The key-stream bytes k(0), k(1), ... for one file.
class KeyStream {
public:
    explicit KeyStream(std::string_view keyBytes);

    std::uint8_t Next() {
        const std::uint8_t k = window_[index_];
        index_ = (index_ + 1) % window_.size();
        return k;
    }

private:
    std::array<std::uint8_t, 8> window_{};
    std::size_t index_ = 0;
};

// Adds the key stream to bytes (plain -> scrambled), continuing the stream across calls.
void Scramble(KeyStream& stream, std::string& bytes);
// Subtracts the key stream from bytes (scrambled -> plain), continuing the stream across calls.
void Unscramble(KeyStream& stream, std::string& bytes);

// Appends bytes to out as a text-mode write of the C runtime stores them on Windows: every
// 0x0A becomes 0x0D 0x0A, no other byte changes. The launcher's unscrambled copy is written so.
void AppendTextMode(std::string_view bytes, std::string& out);

// Turns every 0x0D 0x0A pair into 0x0A and keeps every other byte: the inverse of
// AppendTextMode on any text that AppendTextMode can produce.
std::string CollapseCrLf(std::string_view bytes);

} // namespace scramble
