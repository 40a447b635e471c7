// Controls changed from worker threads: the change runs on the window's thread, and a worker
// never hangs once that thread stopped serving its window.
#include "ui/ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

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

// Waits, without serving the window, until a worker's call is queued for it.
bool WaitForQueuedCall(HWND window) {
    MSG msg;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 20000) {
        if (PeekMessageW(&msg, window, ui::CrossThreadQueue::Message(),
                         ui::CrossThreadQueue::Message(), PM_NOREMOVE))
            return true;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_POSTMESSAGE);
    }
    return false;
}

TEST_F(CrossThreadTest, UiThreadSendingToAWaitingWorkerDoesNotDeadlock) {
    auto* title = Find<CLabelUI>(L"TitleTxt");
    std::atomic<HWND> workerWindow{nullptr};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // A window of the worker's own (modules create hidden ones).
        workerWindow = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       nullptr, nullptr);
        title->SetText(L"sent");
        DestroyWindow(workerWindow);
        done = true;
    });
    ASSERT_TRUE(WaitForQueuedCall(window_.GetHWND()));
    // The worker waits for this thread; this thread now waits for the worker's window.
    SendMessageW(workerWindow, WM_NULL, 0, 0);
    EXPECT_TRUE(uitest::PumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_STREQ(L"sent", title->GetText());
}

TEST_F(CrossThreadTest, WorkerWaitingWhenTheWindowIsDestroyedGoesOn) {
    auto* title = Find<CLabelUI>(L"TitleTxt");
    std::thread worker([&] { title->SetText(L"lost"); });
    EXPECT_TRUE(WaitForQueuedCall(window_.GetHWND()));
    DestroyWindow(window_.GetHWND());
    worker.join();
    EXPECT_STREQ(L"标题", title->GetText());
}

// A posted call: the worker goes on without waiting; the window's thread runs the call later, in
// order with the calls posted before it, and drops what is still queued when the window goes.
TEST_F(CrossThreadTest, APostedCallRunsLaterAndTheWorkerNeverWaits) {
    auto* title = Find<CLabelUI>(L"TitleTxt");
    std::vector<int> order;
    std::atomic<bool> posted{false};
    std::thread worker([&] {
        EXPECT_TRUE(window_.paintManager.PostToUiThread([&] { order.push_back(1); }));
        EXPECT_TRUE(window_.paintManager.PostToUiThread([title, &order] {
            order.push_back(2);
            title->SetText(L"posted");
        }));
        posted = true;
    });
    // This thread serves no message until the worker is through: a worker that waited for its
    // call would never get there.
    const DWORD start = GetTickCount();
    while (!posted && GetTickCount() - start < 20000)
        Sleep(5);
    worker.join();
    ASSERT_TRUE(posted);
    EXPECT_TRUE(order.empty());
    EXPECT_STREQ(L"标题", title->GetText());
    EXPECT_TRUE(uitest::PumpUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_STREQ(L"posted", title->GetText());

    std::thread late([&] {
        EXPECT_TRUE(window_.paintManager.PostToUiThread([title] { title->SetText(L"lost"); }));
    });
    late.join();
    DestroyWindow(window_.GetHWND());
    // Whatever is still in this thread's queue is handled: the dropped call is not among it.
    EXPECT_TRUE(uitest::PumpUntil([] { return true; }));
    EXPECT_STREQ(L"posted", title->GetText());
    std::thread gone([&] {
        EXPECT_FALSE(window_.paintManager.PostToUiThread([title] { title->SetText(L"gone"); }));
    });
    gone.join();
}

} // namespace
