// Message boxes of the launcher and of its patch module, with a seam that automated runs observe.
//
// Every message box the launcher or LiveUpdate.dll shows goes through ShowMessageBox. Normally it
// is MessageBoxW. Automated runs must not block on a dialog, so:
//  - in-process tests install an observer (SetMessageBoxObserver) that sees each box and answers;
//  - a whole launcher run (or a child process) of the programs built for the tests is observed
//    through the environment, LAUNCHER_MESSAGEBOX_LOG and LAUNCHER_MESSAGEBOX_ANSWER (see
//    common/automation_hooks.h). The shipped launcher and patch module have no such hook: the
//    environment is anyone's to set, and they run elevated.
// The patch module is a separate DLL with its own copy of this code: only the environment seam
// reaches it from outside.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

using MessageBoxObserver =
    std::function<int(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type)>;

// Shows (or hands to the observer) a message box; returns the answer (IDOK, IDYES, ...).
int ShowMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);

// Forgets the closing and quiet states below when they came with the environment the process was
// started with (from a launcher that was closing, or from anyone who set them): the launcher
// calls it first thing, so only its own run sets them.
void ClearInheritedMessageBoxState();

// From now on no message box of this process is shown, in the launcher or in its patch module:
// each is answered IDOK at once. The launcher calls it when it closes, so that a worker still
// inside the patch module (a download abandoned at exit reports its error) cannot hold the exit
// with a dialog nobody is there to answer.
void SuppressMessageBoxesForClosing();

// While quiet, no message box of this process is shown, in the launcher or in its patch module:
// each is answered IDOK at once. The update thread is quiet while the module gives up the rest of
// an update that the launcher abandoned (its download error box would blame the network).
void SetMessageBoxesQuiet(bool quiet);

// Replaces the dialog by observer in this module; an empty observer restores the dialog.
void SetMessageBoxObserver(MessageBoxObserver observer);
