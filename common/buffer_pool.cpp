// Large buffers kept for reuse: see buffer_pool.h.
#include "common/buffer_pool.h"

#include <mutex>
#include <new>
#include <utility>

namespace buffer_pool {
namespace {

// Enough for a download's write buffer and the digest blocks queued beside it, or a package's
// inflate buffer.
constexpr size_t kKeptBuffers = 8;

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

std::vector<Buffer>& Kept() {
    static std::vector<Buffer> kept;
    return kept;
}

} // namespace

Buffer Take(size_t bytes) {
    {
        std::lock_guard<std::mutex> hold(Lock());
        std::vector<Buffer>& kept = Kept();
        for (size_t i = kept.size(); i-- > 0;) {
            if (kept[i].capacity() < bytes)
                continue;
            Buffer found = std::move(kept[i]);
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
            found.resize(bytes); // within its capacity: nothing is allocated
            return found;
        }
    }
    try {
        return Buffer(bytes);
    } catch (const std::bad_alloc&) {
        return Buffer();
    }
}

void Give(Buffer&& buffer) {
    if (buffer.capacity() == 0)
        return;
    Buffer given = std::move(buffer);
    std::lock_guard<std::mutex> hold(Lock());
    std::vector<Buffer>& kept = Kept();
    if (kept.size() >= kKeptBuffers)
        return; // freed as it leaves
    try {
        kept.push_back(std::move(given));
    } catch (const std::bad_alloc&) {
        // freed as it leaves
    }
}

} // namespace buffer_pool
