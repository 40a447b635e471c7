// Large buffers kept for reuse from one file to the next: a download's write buffer, the blocks
// its digest is gathered in, a package's inflate buffer.
#pragma once

#include <cstddef>
#include <vector>

// Under Wine a block of about half a megabyte or more comes fresh from the system each time it is
// allocated and goes back when it is freed; every page of it is then faulted in again on first
// use, which on these machines costs about as much as copying a few megabytes. A buffer taken once
// per file is therefore kept here and handed out again. Any thread.
namespace buffer_pool {

using Buffer = std::vector<unsigned char>;

// A buffer of bytes, its contents unspecified: one kept earlier when one holds enough, otherwise a
// new one. Empty when memory runs out.
[[nodiscard]] Buffer Take(size_t bytes);

// Keeps buffer (whatever its size, for its capacity) for a later Take; buffers beyond the few kept
// are freed.
void Give(Buffer&& buffer);

} // namespace buffer_pool
