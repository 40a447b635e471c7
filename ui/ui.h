// The skinned-window layer in one include: windows drawn entirely from a control tree that is
// built from a skin document in the skin package.
//
// API overview
//   Start-up (UI thread): CPaintManagerUI::SetInstance(hInstance);
//     SetResourcePath(GetInstancePath()); SetResourceZip(L"bt.dat"); ... create windows ...;
//     CPaintManagerUI::MessageLoop().
//   A window: derive from CWindowWnd (GetWindowClassName, GetClassStyle, HandleMessage,
//     OnFinalMessage) and INotifyUI (Notify); hold a CPaintManagerUI. On WM_CREATE:
//       paintManager.Init(m_hWnd);
//       CDialogBuilder builder;
//       CControlUI* root = builder.Create(L"skin.xml", nullptr, nullptr, &paintManager);
//       paintManager.AttachDialog(root);
//       paintManager.AddNotifier(this);
//     Every other message: if (paintManager.MessageHandler(msg, wParam, lParam, result)) return
//     result; else return CWindowWnd::HandleMessage(msg, wParam, lParam).
//     The window takes the skin's size; GetCaptionRect/GetRoundCorner give the skin's chrome.
//   Notifications (INotifyUI::Notify, UI thread): "windowinit" once at the first paint; "click"
//     (buttons, options: the option's selection changes after it); "selectchanged"; "itemclick"
//     (a list row, sender = the row, wParam = its index); "itemselect" (list or combo, wParam =
//     new index, lParam = previous).
//   Controls: FindControl(name) / FindControl(point); GetClass() gives "ButtonUI", "OptionUI",
//     "TextUI", ...; cast with static_cast after checking the class, or GetInterface(L"Option").
//     OnEvent handlers (MakeDelegate(staticFunction) with bool f(void* TEventUI*)) see each event
//     first; a mouse press is UIEVENT_BUTTONDOWN (13).
//   Threads: controls may be changed from any thread; changes run on the window's thread (see
//     ui/ui_thread.h). CPaintManagerUI::RunOnUiThread runs any other code there.
//   Markup: CMarkup::LoadFromFile(name, XMLFILE_ENCODING_UTF8, directory) reads an XML file from
//     disk; GetRoot/GetChild/GetSibling/GetName/GetAttributeValue walk it.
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
