// The progress line of long work (hashing, packing, comparing, simulating): on a terminal one
// line rewritten in place at most a few times a second; elsewhere nothing, so logs stay short.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace publish {

class Progress {
public:
    // label: what is being done ("packing 1.2.upd"); total: bytes or items of the whole, 0 when
    // not known. Quiet progress shows nothing.
    Progress(std::string label, uint64_t total, bool quiet = false);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Advance(uint64_t amount);

    // Erases a progress line on out, so that a message can take its place.
    static void ClearLine(FILE* out);

private:
    void Show(bool force);

    std::string label_;
    uint64_t total_;
    uint64_t done_ = 0;
    bool shown_ = false;
    bool active_;
    std::chrono::steady_clock::time_point last_;
};

} // namespace publish
