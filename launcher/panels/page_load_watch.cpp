// PageLoadWatch: what a page panel shows while its page loads, once it has loaded, and when it
// cannot be shown, decided from the web browser's events.
#include "launcher/panels/page_load_watch.h"

#include <cwctype>

namespace {

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::towlower(text[i]) != std::towlower(prefix[i]))
            return false;
    }
    return true;
}

} // namespace

void PageLoadWatch::NoBrowser() {
    failed_ = true;
    face_ = PageFace::Offline;
}

void PageLoadWatch::NavigationFailed(bool topLevel) {
    if (!topLevel)
        return;
    failed_ = true;
    face_ = PageFace::Offline;
}

void PageLoadWatch::DocumentCompleted(bool topLevel, const std::wstring& url) {
    if (!topLevel || failed_)
        return;
    // The browser's error page without a NavigateError before it (older browsers) is a failure
    // all the same; the empty page is not the page asked for and leaves the decision to the
    // timeout.
    if (StartsWithNoCase(url, L"res:")) {
        NavigationFailed(true);
        return;
    }
    if (url.empty() || StartsWithNoCase(url, L"about:"))
        return;
    face_ = PageFace::Page;
}

void PageLoadWatch::TimedOut() {
    if (face_ == PageFace::Loading)
        face_ = PageFace::Offline;
}
