// The size of one local file, as the install walk and the server-list download count it.
#pragma once

#include <wx/string.h>

#include <cstdint>

// The size of the regular file at path in bytes. 1 when the file is missing (a directory counts
// as missing), when its size cannot be read, or when it is 4 GiB or more; the first two write an
// error record to the run log naming the path.
uint32_t QueryFileSize(const wxString& path);

// The same with all 64 bits of the size (4 GiB and more included), for counts that add sizes up.
uint64_t QueryFileSize64(const wxString& path);
