// Holds a module's calls of WideCharToMultiByte to the rules Windows documents, where Wine is
// more lenient.
#pragma once

#include <windows.h>

namespace test {

// From now on the module's calls of WideCharToMultiByte (through its import table, which is how
// the code of an EXE or DLL built here calls it) fail as Windows documents: for UTF-8, named as
// CP_UTF8 or reached through CP_ACP/CP_THREAD_ACP when the ANSI code page is 65001, any flag but
// WC_ERR_INVALID_CHARS gives ERROR_INVALID_FLAGS, and a default character or used-default flag
// gives ERROR_INVALID_PARAMETER. Wine 8 accepts both and converts, so code that breaks every
// download on a Windows set to "Unicode UTF-8 for worldwide language support" would pass under it
// unnoticed. True when the module's import was found and replaced (or already was).
bool HoldToCodePageRules(HMODULE module);

} // namespace test
