// The skinned-window layer in one include: windows drawn entirely from a control tree that is
// built from a skin document in the skin package.
//
// API overview
//   Start-up (UI thread): CPaintManagerUI::SetInstance(hInstance);
//     SetResourcePath(GetInstancePath()); SetResourceZip(L"bt.dat"); ... create windows ...;
//     CPaintManagerUI::MessageLoop() (returns at WM_QUIT).
//   A window: derive from CWindowWnd (GetWindowClassName, GetClassStyle, HandleMessage,
//     OnFinalMessage) and INotifyUI (Notify); hold a CPaintManagerUI. On WM_CREATE:
//       paintManager.Init(m_hWnd);
//       CDialogBuilder builder;   // Create is a member function
//       CControlUI* root = builder.Create(L"skin.xml", nullptr, nullptr, &paintManager);
//       paintManager.AttachDialog(root);
//       paintManager.AddNotifier(this);
//     Every other message: if (paintManager.MessageHandler(msg, wParam, lParam, result)) return
//     result; else return CWindowWnd::HandleMessage(msg, wParam, lParam).
//     The window takes the skin's client size when the skin is built (Window size="w,h");
//     GetCaptionRect/GetRoundCorner give the skin's chrome; the window draws its own region.
//     ShowModal runs a modal loop until the window is destroyed; Close posts WM_CLOSE.
//   Notifications (INotifyUI::Notify, UI thread): "windowinit" once at the first paint (sender:
//     the root); "click" (buttons, options: the option's selection changes after it);
//     "selectchanged"; "itemclick" (a list row: sender = the row, wParam = its index);
//     "itemselect" (list or combo: wParam = new index, lParam = previous).
//   Controls: FindControl(name) / FindControl(point, client coordinates, topmost visible);
//     GetClass() gives "ButtonUI", "OptionUI", "TextUI", ...; cast with static_cast after looking
//     up a name the skin defines, or with GetInterface(L"Option"). Geometry is in window client
//     coordinates: GetPos/SetPos; a float control's GetFixedXY is its offset in its parent.
//     OnEvent handlers (MakeDelegate(staticFunction), bool f(void* eventRecord)) see each event
//     before the control; a mouse press is UIEVENT_BUTTONDOWN (13). Rows carry a pointer with
//     SetTag/GetTag. CActiveXUI::GetControl(IID_IWebBrowser2, (void**)&p) -> bool.
//   Threads: controls may be changed from any thread; each change runs on the window's thread
//     and the caller waits for it (ui/ui_thread.h). CPaintManagerUI::RunOnUiThread runs any other
//     code there (a group of changes that must happen together, window moves from a worker).
//   Markup: CMarkup::LoadFromFile(name, XMLFILE_ENCODING_UTF8, directory) reads an XML file from
//     disk (not from the package); GetRoot/GetChild/GetSibling/GetName/GetAttributeValue walk it.
#pragma once

#include "ui/ui_string.h"
#include "ui/ui_types.h"
#include "ui/delegate.h"
#include "ui/markup.h"
#include "ui/control.h"
#include "ui/container.h"
#include "ui/label.h"
#include "ui/button.h"
#include "ui/progress.h"
#include "ui/list.h"
#include "ui/combo.h"
#include "ui/activex.h"
#include "ui/paint_manager.h"
#include "ui/window.h"
#include "ui/dialog_builder.h"
