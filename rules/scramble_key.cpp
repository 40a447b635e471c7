// Conversion of a scramble key from text to the bytes the key stream uses.
#include "rules/scramble_key.h"

#include "rules/scramble_format.h"

#include <clocale>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace scramble {

namespace {
// Guards the switch of the process-wide locale and the conversion under it, so two readers
// (the UI thread and the server-list thread) do not switch it back under each other.
std::mutex localeLock;
} // namespace

bool KeyBytesFromText(const std::wstring& key, std::string* bytes) {
    std::lock_guard<std::mutex> hold(localeLock);
    std::setlocale(LC_ALL, "");
    const std::size_t needed = std::wcstombs(nullptr, key.c_str(), 0);
    bool converted = needed != static_cast<std::size_t>(-1);
    if (converted) {
        std::vector<char> buffer(needed + 1, '\0');
        std::wcstombs(buffer.data(), key.c_str(), buffer.size());
        bytes->assign(buffer.data(), needed < kMaxKeyBytes ? needed : kMaxKeyBytes);
    }
    std::setlocale(LC_ALL, "C");
    return converted;
}

} // namespace scramble
