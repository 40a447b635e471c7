// The progress line of long work.
#include "tools/publish/progress.h"

#include <unistd.h>

namespace publish {
namespace {

// The terminal holds a progress line that ClearLine must erase.
bool lineShown = false;

constexpr auto kInterval = std::chrono::milliseconds(250);

} // namespace

// The clock starts at construction, so work that ends within 250 ms never draws a line.
Progress::Progress(std::string label, uint64_t total, bool quiet)
    : label_(std::move(label)), total_(total), active_(!quiet && isatty(STDERR_FILENO) == 1),
      last_(std::chrono::steady_clock::now()) {}

// An object that never drew leaves the line of another one alone; if a message already erased this
// one, ClearLine does nothing.
Progress::~Progress() {
    if (shown_)
        ClearLine(stderr);
}

void Progress::Advance(uint64_t amount) {
    done_ += amount;
    Show(false);
}

void Progress::Show(bool force) {
    if (!active_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - last_ < kInterval)
        return;
    last_ = now;
    if (total_ > 0) {
        // Counts past the total stay at 100: 512 of 2048 gives 25, 3000 of 2048 gives 100.
        const unsigned percent =
            static_cast<unsigned>(done_ >= total_ ? 100 : done_ * 100 / total_);
        std::fprintf(stderr, "\r\033[K%s %u%%", label_.c_str(), percent);
    } else {
        std::fprintf(stderr, "\r\033[K%s %llu", label_.c_str(),
                     static_cast<unsigned long long>(done_));
    }
    // The text ends without a newline, so a buffered stream could hold it back.
    std::fflush(stderr);
    shown_ = true;
    lineShown = true;
}

void Progress::ClearLine(FILE* out) {
    // Output to another stream leaves the line and its flag as they are.
    if (!lineShown || out != stderr)
        return;
    std::fputs("\r\033[K", stderr);
    lineShown = false;
}

} // namespace publish
