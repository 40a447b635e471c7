// The hooks through which automated runs (the test suite, the road scripts) steer a whole run of
// the launcher and its patch module from the environment, and which the shipped programs lack.
//
// The launcher runs elevated, and any unprivileged program can set the user's environment
// (HKCU\Environment), so nothing in it may change what the shipped launcher.exe or LiveUpdate.dll
// writes or skips. The hooks are therefore built from automation_hooks.cpp twice: with them
// (LAUNCHER_AUTOMATION_HOOKS) into the library automation_hooks, which only the programs built
// for the tests link, and without them into automation_hooks_absent, which every other program
// links, the deliverables first of all (common/CMakeLists.txt chooses by the target's
// LAUNCHER_AUTOMATION_HOOKS property; scripts/check-deliverables.sh checks the shipped images for
// the variables' names). Without the hooks each function below answers "not asked for".
//
// With the hooks:
//  - LAUNCHER_MESSAGEBOX_LOG names a file: each message box of the launcher or the patch module
//    appends one UTF-8 line "caption<TAB>text<LF>" to it (line breaks inside the text written as
//    "\n") instead of being shown, and is answered with LAUNCHER_MESSAGEBOX_ANSWER (a number such
//    as 6 for IDYES; IDOK when unset);
//  - LAUNCHER_NO_SERVICE_COMMANDS set: the launcher leaves the protection service alone (many
//    launchers of the tests would otherwise each recreate the one service with their own path).
#pragma once

#include <windows.h>

namespace automation {

// True when automated runs observe message boxes: the box went to their log instead of the
// screen, and *answer holds the answer to give.
bool ObservedMessageBox(const wchar_t* text, const wchar_t* caption, int* answer);

// True when automated runs have switched the launcher's protection-service commands off.
bool ServiceCommandsOff();

} // namespace automation
