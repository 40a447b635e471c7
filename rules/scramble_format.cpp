// The scrambled form of configuration files: the key stream and the byte arithmetic around it.
#include "rules/scramble_format.h"

namespace scramble {

KeyStream::KeyStream(std::string_view keyBytes) {
    if (keyBytes.size() > kMaxKeyBytes)
        keyBytes = keyBytes.substr(0, kMaxKeyBytes);
    // Only the first eight buffer positions take part; positions past the key hold zero.
    for (std::size_t i = 0; i < window_.size() && i < keyBytes.size(); ++i)
        window_[i] = static_cast<std::uint8_t>(keyBytes[i]);
    // A key of up to seven bytes starts right behind its last byte, at the first zero.
    index_ = keyBytes.size() <= 7 ? keyBytes.size() : 0;
}

void Scramble(KeyStream& stream, std::string& bytes) {
    for (char& c : bytes)
        c = static_cast<char>(static_cast<std::uint8_t>(c) + stream.Next());
}

void Unscramble(KeyStream& stream, std::string& bytes) {
    for (char& c : bytes)
        c = static_cast<char>(static_cast<std::uint8_t>(c) - stream.Next());
}

void AppendTextMode(std::string_view bytes, std::string& out) {
    out.reserve(out.size() + bytes.size());
    for (char c : bytes) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
}

std::string CollapseCrLf(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            continue;
        out += bytes[i];
    }
    return out;
}

} // namespace scramble
