// Test fixtures for the skinned-window layer: a real skin package (ZIP) written at test time.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "ui/ui.h"

namespace uitest {

struct ZipEntry {
    std::string name;
    std::string bytes;
};

// Writes a ZIP archive with minizip's writer (deflated entries).
bool WriteZip(const std::wstring& path, const std::vector<ZipEntry>& entries);

// Writes a ZIP archive with one stored entry whose headers claim that it unpacks to claimedSize
// bytes, whatever it holds: a damaged or forged package.
bool WriteZipClaimingSize(const std::wstring& path, const std::string& name,
                          const std::string& bytes, uint32_t claimedSize);

// A 2 x 2 opaque red PNG.
std::string RedPng();

// The skin document most tests build: a 400 x 300 window with one control of each kind.
std::string TestSkinXml();

// A package "bt.dat" in a fresh directory holding the test skin as "test.xml" and the image as
// "red.png" (plus extra entries); the layer reads its resources from it while the object lives.
class SkinPackage {
public:
    explicit SkinPackage(const std::vector<ZipEntry>& extra = {});
    ~SkinPackage();
    const test::TempDir& dir() const { return dir_; }
    bool ok() const { return ok_; }

private:
    test::TempDir dir_;
    bool ok_ = false;
};

// A skinned test window: builds its skin on WM_CREATE like the launcher's windows do and records
// every notification as "type:sender name".
class TestWindow : public CWindowWnd, public INotifyUI {
public:
    explicit TestWindow(const wchar_t* skin) : skin_(skin) {}

    // Creates the window as a visible popup (the skin sets the size).
    HWND CreatePopup(HWND owner = nullptr);

    LPCTSTR GetWindowClassName() const override { return L"UITestFrame"; }
    UINT GetClassStyle() const override { return CS_DBLCLKS; }
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void Notify(TNotifyUI& msg) override;
    void OnFinalMessage(HWND) override;

    CPaintManagerUI paintManager;
    std::vector<std::wstring> notifications;
    std::vector<DWORD> notifyThreads;
    std::function<void(TNotifyUI&)> onNotify;
    bool sawCreate = false;
    bool deleteOnFinalMessage = false;
    bool* finalMessageFlag = nullptr;

private:
    std::wstring skin_;
};

// Runs this thread's messages until done() holds; false when it did not within a generous limit
// (a guard against hanging, not a timing check).
bool PumpUntil(const std::function<bool()>& done);

// A left click (press and release) at a client point, delivered as the system would.
void Click(HWND window, POINT down, POINT up);

} // namespace uitest
