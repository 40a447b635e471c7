// The skin package fixture: skin packages (real ZIP archives) and the test skin document.
#include "tests/ui/skin_fixture.h"

#include <windows.h>

#include "tests/support/zip_writer.h"
#include "ui/paint_manager.h"

namespace uitest {

// Builds the archive, the skin and the window that the tests run against, and supplies the helpers
// that drive them. A package writes the skin and its image into a temporary directory and points
// the paint manager's static resource settings there, so it must exist before a window is created.
// On WM_CREATE the window builds its control tree from that package; later messages go to its
// paint manager first, and what the manager reports is logged in Notify. Tests then send clicks
// directly or pump the thread's queue until a condition holds.
bool WriteZip(const std::wstring& path, const std::vector<ZipEntry>& entries) {
    std::vector<test::ZipItem> items;
    for (const ZipEntry& entry : entries)
        items.push_back(test::ZipItem::File(entry.name, entry.bytes));
    return test::WriteZip(path, items);
}

bool WriteZipClaimingSize(const std::wstring& path, const std::string& name,
                          const std::string& bytes, uint32_t claimedSize) {
    // Raw and stored: the bytes go in as they are, and the headers claim the size given.
    test::ZipItem item = test::ZipItem::File(name, bytes);
    item.deflate = false;
    item.raw = true;
    item.rawSize = claimedSize;
    // The checksum is taken from the real bytes, so of the values set here only the size can
    // disagree with the content.
    item.rawCrc = test::Crc32(bytes);
    return test::WriteZip(path, {item});
}

std::string RedPng() {
    static const unsigned char kPng[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
        0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72,
        0xb6, 0x0d, 0x24, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
        0xcf, 0xc0, 0xf0, 0x1f, 0x84, 0x19, 0x60, 0x0c, 0x00, 0x47, 0xca, 0x07, 0xf9, 0x67, 0x59,
        0x6e, 0xb7, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    // The length must be given: the image contains zero bytes, and a string made from the pointer
    // alone would stop after the first eight.
    return std::string(reinterpret_cast<const char*>(kPng), sizeof(kPng));
}

std::string TestSkinXml() {
    // Tests hard-code points that depend on these positions. CloseBtn, for example, covers x 370
    // to 395 and y 5 to 30, which is why they click at (380, 15). The u8 prefix keeps the Chinese
    // texts in the encoding the XML declares.
    return u8R"(<?xml version="1.0" encoding="UTF-8"?>
<Window size="400,300" caption="0,0,0,40" roundcorner="6,6">
  <Font id="0" name="Microsoft YaHei" size="12" default="true"/>
  <Font id="1" name="Microsoft YaHei" size="18" bold="true"/>
  <VerticalLayout name="Root" bkcolor="#FF102030">
    <Label name="TitleTxt" float="true" pos="10,10,200,30" text="标题" font="1" textcolor="#FFFFFFFF"/>
    <Button name="CloseBtn" float="true" pos="370,5,395,30" normalimage="red.png"/>
    <Option name="OptA" float="true" pos="10,50,60,70" group="size" selected="true" text="A"/>
    <Option name="OptB" float="true" pos="70,50,120,70" group="size" text="B"/>
    <Option name="Toggle" float="true" pos="130,50,180,70" text="T"/>
    <Progress name="ProgressCtrl" float="true" pos="10,80,210,90" min="0" max="100" value="30"
              foreimage="red.png"/>
    <Text name="InfoTxt" float="true" pos="10,100,200,140" text="多行文字" multiline="true"/>
    <List name="domainlist" float="true" pos="220,50,390,185" itemheight="27">
      <ListLabelElement text="一区"/>
    </List>
    <Control name="RedBox" float="true" pos="10,150,30,170" bkimage="red.png"/>
    <Combo name="ResolutionCombo" float="true" pos="10,200,150,224">
      <ListLabelElement text="800*600"/>
      <ListLabelElement text="1024*768"/>
    </Combo>
    <Mystery name="Unknown"><Button name="InsideUnknown"/></Mystery>
    <Control name="Filler" height="10"/>
  </VerticalLayout>
</Window>
)";
}

SkinPackage::SkinPackage(const std::vector<ZipEntry>& extra) {
    std::vector<ZipEntry> entries = {{"test.xml", TestSkinXml()}, {"red.png", RedPng()}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    // A failed write is only remembered here; the test fixture checks ok() before a test body
    // runs.
    ok_ = WriteZip(dir_ / L"bt.dat", entries);
    CPaintManagerUI::SetResourcePath(dir_.path().c_str());
    CPaintManagerUI::SetResourceZip(L"bt.dat");
}

// Both static settings are replaced while the directory still exists, because dir_ is a member and
// is destroyed only after this body.
SkinPackage::~SkinPackage() {
    CPaintManagerUI::SetResourceZip(L"");
    CPaintManagerUI::SetResourcePath(L"");
}

HWND TestWindow::CreatePopup(HWND owner) {
    return Create(owner, L"ui test", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 10, 10, 0, 0);
}

LRESULT TestWindow::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_CREATE) {
        sawCreate = true;
        // The order matters: the manager gets its window before the builder uses it, and the
        // notifier is added last, so anything sent to notifiers during the build is not logged.
        paintManager.Init(GetHWND());
        CDialogBuilder builder;
        CControlUI* root = builder.Create(skin_.c_str(), nullptr, nullptr, &paintManager);
        paintManager.AttachDialog(root);
        paintManager.AddNotifier(this);
        return 0;
    }
    LRESULT result = 0;
    // A true return makes the manager's result final; only messages it declines reach the base
    // class.
    if (paintManager.MessageHandler(uMsg, wParam, lParam, result))
        return result;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

// Logs before calling back, so the entry and its thread id share an index in the two vectors. The
// callback must stay last, as it may end in the deletion of this object. A missing sender leaves
// nothing after the colon.
void TestWindow::Notify(TNotifyUI& msg) {
    notifications.push_back(std::wstring(msg.sType) + L":" +
                            (msg.pSender ? std::wstring(msg.pSender->GetName()) : L""));
    notifyThreads.push_back(GetCurrentThreadId());
    if (onNotify)
        onNotify(msg);
}

void TestWindow::OnFinalMessage(HWND) {
    // The flag is outside the object, so a test can read it after the delete. Deletion requires an
    // object made with plain new that nothing else owns.
    if (finalMessageFlag != nullptr)
        *finalMessageFlag = true;
    if (deleteOnFinalMessage)
        delete this;
}

bool PumpUntil(const std::function<bool()>& done) {
    const DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // Taking WM_QUIT off the queue would hide it from an outer loop, so it is posted
                // again with its exit code.
                PostQuitMessage(static_cast<int>(msg.wParam));
                return done();
            }
            if (!CPaintManagerUI::TranslateMessage(&msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        if (done())
            return true;
        // Unsigned subtraction survives the tick counter's wrap: a start of 0xFFFFFFF0 and a
        // present value of 0x10 give 32 ms.
        if (GetTickCount() - start > 20000)
            return false;
        // Wakes on input or after 20 ms, so done() is also rechecked when its condition changes
        // without a message.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// Sends rather than posts, so the handlers have run when this returns. Different points make a
// press that is released elsewhere.
void Click(HWND window, POINT down, POINT up) {
    SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(down.x, down.y));
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(down.x, down.y));
    SendMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(up.x, up.y));
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(up.x, up.y));
}

} // namespace uitest
