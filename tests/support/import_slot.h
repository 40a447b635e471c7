// Watching a program's calls of a system function: a program linked statically calls each function
// it imports through one slot of its import table, so pointing that slot elsewhere sees every call
// its own code makes (the system's DLLs calling each other are not seen).
#pragma once

namespace test {

// Points this program's import of the function `name` at replacement; the original, or null when
// the program does not import it.
void* RedirectImport(const char* name, void* replacement);

// RedirectImport for a typed function: true when *original now holds the function replaced.
template <typename Function>
bool WatchImport(const char* name, Function replacement, Function* original) {
    *original =
        reinterpret_cast<Function>(RedirectImport(name, reinterpret_cast<void*>(replacement)));
    return *original != nullptr;
}

// WatchImport for as long as the object lives: the import points back at *original after it.
template <typename Function>
class ImportRedirect {
public:
    ImportRedirect(const char* name, Function replacement, Function* original)
        : name_(name), original_(original),
          redirected_(WatchImport(name, replacement, original)) {}
    ~ImportRedirect() {
        if (redirected_)
            RedirectImport(name_, reinterpret_cast<void*>(*original_));
    }
    ImportRedirect(const ImportRedirect&) = delete;
    ImportRedirect& operator=(const ImportRedirect&) = delete;

    // False when the program does not import the function: nothing is redirected.
    bool redirected() const { return redirected_; }

private:
    const char* name_;
    Function* original_;
    bool redirected_;
};

} // namespace test
