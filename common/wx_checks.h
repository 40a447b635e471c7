// wxWidgets' own checks (wxASSERT and friends) in a program that players run.
//
// wxWidgets keeps its checks in release builds, and by default a failed one shows a "wxWidgets
// Debug Alert" dialog that asks whether to stop the program. Damaged input can trip such a check
// inside the library (a settings line that starts with "=" does), and a player must never meet
// that dialog. The launcher and its patch module therefore write a failed check to their log and
// go on, as the library does when no one answers.
#pragma once

// Installs the handler; called once at start-up, before any file is read.
void LogFailedWxChecks();
