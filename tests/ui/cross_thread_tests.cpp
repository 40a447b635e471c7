// Controls changed from worker threads: the change runs on the window's thread, and a worker
// never hangs once that thread stopped serving its window.
#include "ui/ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/ui/skin_fixture.h"
#include "ui/ui_thread.h"

namespace {

using uitest::TestWindow;

class CrossThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(package_.ok());
        ASSERT_NE(nullptr, window_.CreatePopup());
        UpdateWindow(window_.GetHWND());
    }
    void TearDown() override {
        if (window_.GetHWND() != nullptr)
            DestroyWindow(window_.GetHWND());
    }
    template <class T> T* Find(const wchar_t* name) {
        return static_cast<T*>(window_.paintManager.FindControl(name));
    }

    uitest::SkinPackage package_;
    TestWindow window_{L"test.xml"};
};

TEST_F(CrossThreadTest, WorkerChangesRunOnTheWindowThread) {
    auto* optB = Find<COptionUI>(L"OptB");
    auto* title = Find<CLabelUI>(L"TitleTxt");
    auto* list = Find<CListUI>(L"domainlist");
    auto* bar = Find<CProgressUI>(L"ProgressCtrl");
    window_.notifications.clear();
    window_.notifyThreads.clear();

    std::atomic<bool> done{false};
    CStdString textSeen;
    int countSeen = -1;
    bool selectedSeen = false;
    std::thread worker([&] {
        optB->Selected(true);
        selectedSeen = optB->IsSelected();
        title->SetText(L"更新中");
        textSeen = title->GetText();
        list->RemoveAll();
        for (int i = 0; i < 4; ++i) {
            auto* row = new CListLabelElementUI;
            if (!list->Add(row)) {
                delete row;
                continue;
            }
            row->SetText(L"server");
        }
        countSeen = list->GetCount();
        bar->SetValue(77);
        bar->SetEnabled(false);
        done = true;
    });
    bool finished = uitest::PumpUntil([&] { return done.load(); });
    worker.join();
    ASSERT_TRUE(finished);

    EXPECT_TRUE(selectedSeen);
    EXPECT_EQ(CStdString(L"更新中"), textSeen);
    EXPECT_EQ(4, countSeen);
    EXPECT_EQ(77, bar->GetValue());
    EXPECT_FALSE(bar->IsEnabled());
    ASSERT_FALSE(window_.notifyThreads.empty());
    for (DWORD thread : window_.notifyThreads)
        EXPECT_EQ(GetCurrentThreadId(), thread);
}

TEST_F(CrossThreadTest, WorkerCallAfterTheLoopEndedIsDropped) {
    auto* title = Find<CLabelUI>(L"TitleTxt");
    PostQuitMessage(0);
    EXPECT_EQ(0, CPaintManagerUI::MessageLoop());

    std::thread worker([&] { title->SetText(L"too late"); });
    worker.join(); // returns: nobody serves the window any more
    EXPECT_STREQ(L"标题", title->GetText());
}

TEST_F(CrossThreadTest, WorkerWaitingWhenTheWindowIsDestroyedGoesOn) {
    auto* title = Find<CLabelUI>(L"TitleTxt");
    std::thread worker([&] { title->SetText(L"lost"); });
    // Wait (without serving it) until the worker's call is queued, then destroy the window.
    MSG msg;
    bool queued = false;
    const DWORD start = GetTickCount();
    while (!queued && GetTickCount() - start < 20000) {
        queued = PeekMessageW(&msg, window_.GetHWND(), ui::CrossThreadQueue::Message(),
                              ui::CrossThreadQueue::Message(), PM_NOREMOVE) != FALSE;
        if (!queued)
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_POSTMESSAGE);
    }
    EXPECT_TRUE(queued);
    DestroyWindow(window_.GetHWND());
    worker.join();
    EXPECT_STREQ(L"标题", title->GetText());
}

} // namespace
