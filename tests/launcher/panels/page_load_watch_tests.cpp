// PageLoadWatch: which face a page panel shows after each sequence of browser events.
#include "launcher/panels/page_load_watch.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// One event as the panel hands it on.
struct Event {
    enum Kind { NoBrowser, Failed, Completed, TimedOut } kind;
    bool topLevel = true;
    const wchar_t* url = L"";
};

Event Fail(bool topLevel = true) {
    return {Event::Failed, topLevel};
}
Event Complete(const wchar_t* url, bool topLevel = true) {
    return {Event::Completed, topLevel, url};
}
Event Timeout() {
    return {Event::TimedOut};
}
Event Missing() {
    return {Event::NoBrowser};
}

struct WatchCase {
    const char* name;
    std::vector<Event> events;
    PageFace face;
};

void PrintTo(const WatchCase& c, std::ostream* os) {
    *os << c.name;
}

class PageLoadWatchRules : public ::testing::TestWithParam<WatchCase> {};

TEST_P(PageLoadWatchRules, GiveTheFace) {
    PageLoadWatch watch;
    for (const Event& e : GetParam().events) {
        switch (e.kind) {
        case Event::NoBrowser:
            watch.NoBrowser();
            break;
        case Event::Failed:
            watch.NavigationFailed(e.topLevel);
            break;
        case Event::Completed:
            watch.DocumentCompleted(e.topLevel, e.url);
            break;
        case Event::TimedOut:
            watch.TimedOut();
            break;
        }
    }
    EXPECT_EQ(static_cast<int>(watch.face()), static_cast<int>(GetParam().face));
}

const wchar_t kPage[] = L"http://pages.test/get_web/new_left.html";
const wchar_t kErrorPage[] = L"res://ieframe.dll/dnserrordiagoff.htm#http://pages.test/";

INSTANTIATE_TEST_SUITE_P(
    PageLoadWatch, PageLoadWatchRules,
    ::testing::Values(
        WatchCase{"nothingYet", {}, PageFace::Loading},
        WatchCase{"pageLoaded", {Complete(kPage)}, PageFace::Page},
        WatchCase{"noBrowser", {Missing()}, PageFace::Offline},
        WatchCase{"noPageInTime", {Timeout()}, PageFace::Offline},
        // A slow page still replaces the face the timeout brought.
        WatchCase{"pageAfterTheTimeout", {Timeout(), Complete(kPage)}, PageFace::Page},
        WatchCase{"timeoutAfterThePage", {Complete(kPage), Timeout()}, PageFace::Page},
        WatchCase{"navigationFailed", {Fail()}, PageFace::Offline},
        // The browser completes its own error page after the failure, under the page's address
        // or its own: neither is the page.
        WatchCase{"errorPageUnderThePageAddress", {Fail(), Complete(kPage)}, PageFace::Offline},
        WatchCase{"errorPageUnderItsOwnAddress", {Fail(), Complete(kErrorPage)}, PageFace::Offline},
        WatchCase{"errorPageWithoutAFailure", {Complete(kErrorPage)}, PageFace::Offline},
        WatchCase{"errorPageInCapitals",
                  {Complete(L"RES://ieframe.dll/navcancl.htm")},
                  PageFace::Offline},
        // A shown page whose next top-level navigation fails gives way to the face.
        WatchCase{"laterNavigationFailed", {Complete(kPage), Fail()}, PageFace::Offline},
        // Frames of the page do not decide.
        WatchCase{"frameFailed", {Fail(false), Complete(kPage)}, PageFace::Page},
        WatchCase{"frameCompletedFirst", {Complete(kPage, false)}, PageFace::Loading},
        WatchCase{
            "frameCompletedThenTimeout", {Complete(kPage, false), Timeout()}, PageFace::Offline},
        // The empty page is not the page asked for; the timeout decides.
        WatchCase{"blankPage", {Complete(L"about:blank")}, PageFace::Loading},
        WatchCase{"blankPageThenTimeout", {Complete(L"about:blank"), Timeout()}, PageFace::Offline},
        WatchCase{"noAddress", {Complete(L"")}, PageFace::Loading},
        WatchCase{"noBrowserIsFinal", {Missing(), Complete(kPage)}, PageFace::Offline}),
    [](const ::testing::TestParamInfo<WatchCase>& info) { return std::string(info.param.name); });

} // namespace
