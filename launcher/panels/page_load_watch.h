// PageLoadWatch: what a page panel shows while its page loads, once it has loaded, and when it
// cannot be shown, decided from the web browser's events.
#pragma once

#include <string>

enum class PageFace {
    Loading, // neither the browser nor the offline face: the panel's empty frame
    Page,    // the browser, with a page that has loaded
    Offline, // the panel's own offline face
};

// A page the player cannot see must not leave a blank box: no browser, a failed navigation or
// no loaded page in time all give the offline face. A page that loads later still replaces a face
// that only a timeout brought; a failed navigation is final, because the browser then completes
// its own error page ("res://..."), which must not be taken for the page.
class PageLoadWatch {
public:
    PageFace face() const { return face_; }

    // There is no browser, or it refused to navigate.
    void NoBrowser();
    // NavigateError of a frame; only the top-level page counts.
    void NavigationFailed(bool topLevel);
    // DocumentComplete of a frame with its address; only the top-level page counts.
    void DocumentCompleted(bool topLevel, const std::wstring& url);
    // The time for the first page has passed.
    void TimedOut();

private:
    PageFace face_ = PageFace::Loading;
    bool failed_ = false;
};
