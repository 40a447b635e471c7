// libFuzzer target for the scrambled-file format (native builds only): scrambling and
// unscrambling undo each other in any chunking, and the text-mode line ends collapse back.
#include "rules/scramble_format.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // First byte: key length; then the key; then the file; the last byte picks a chunk size.
    const std::size_t keyLength = data[0] % 64;
    if (size < 1 + keyLength)
        return 0;
    const std::string key(reinterpret_cast<const char*>(data + 1), keyLength);
    const std::string plain(reinterpret_cast<const char*>(data + 1 + keyLength),
                            size - 1 - keyLength);
    const std::size_t chunk = plain.empty() ? 1 : 1 + static_cast<unsigned char>(plain.back()) % 16;

    std::string scrambled = plain;
    scramble::KeyStream forward(key);
    scramble::Scramble(forward, scrambled);

    scramble::KeyStream backward(key);
    std::string decoded;
    for (std::size_t at = 0; at < scrambled.size(); at += chunk) {
        std::string piece = scrambled.substr(at, chunk);
        scramble::Unscramble(backward, piece);
        decoded += piece;
    }
    if (decoded != plain)
        std::abort();

    std::string copy;
    scramble::AppendTextMode(decoded, copy);
    if (scramble::CollapseCrLf(copy) != plain)
        std::abort();
    return 0;
}
