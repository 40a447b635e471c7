// UIServerListWnd: the popup that lists the servers of one area for the player to pick from.
#pragma once

#include "launcher/panels/panel_window.h"

// Hidden until the update panel's server button opens it. The update panel fills its list with
// the servers of the area it shows (one row per server, each row's tag its ServerEntry) and then
// calls Relayout. The popup grows upward from a bottom edge fixed just above that server button.
// All of it runs on the UI thread.
class UIServerListWnd : public PanelWnd {
public:
    // Geometry of the popup.
    static constexpr int kRowHeight = 27;
    static constexpr int kMaxRows = 5;
    static constexpr int kMargin = 4;             // added when the list has rows
    static constexpr int kBottomBelowAnchor = 46; // growing up: bottom edge below the anchor
    static constexpr int kTopBelowAnchor = 24;    // growing down: top edge below the anchor

    LPCTSTR GetWindowClassName() const override; // "UIServerListFrame"
    // A click on a row does not take the activation from the window behind the popup.
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    // "itemclick": the server button takes the row's text and the popup closes.
    void Notify(TNotifyUI& msg) override;

    // Height from the number of rows (at most kMaxRows), then moves and sizes the window.
    void Relayout();
    // Closes the popup when it is open (the server button is selected): unselects the button and
    // hides the window.
    void Collapse();

    // y of the update panel's top edge relative to the launcher window, taken at creation.
    int anchorY = 0;
    bool growUp = true;
    // The skin's "domainlist"; null until the window is created, or when the skin lacks it.
    CListUI* listCtrl = nullptr;

protected:
    const wchar_t* SkinFile(int screenVariant) const override;
    void OnSkinAttached() override;
    void ForgetInOwner() override;
};
