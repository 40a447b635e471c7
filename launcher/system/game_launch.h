// Starting the game client "qd.exe" with the chosen server and ending the launcher.
#pragma once

#include <windows.h>
#include <wx/string.h>

// Saves the selected server (SetupConfig's serverAddr, serverPort, chargeUrl, serverSid, set by
// the caller) into qd.ini, marks launcher.exe and qd.exe of exeDir with the compatibility layer
// "~ " (only when the layers key already exists), starts exeDir + "qd.exe" with the parameter "ws"
// in the launcher's current directory, and posts WM_QUIT to launcherWindow; true then. A missing
// qd.exe shows an error box owned by launcherWindow and still posts WM_QUIT. When qd.ini cannot
// be saved or the game cannot be started, an error box tells the player and the launcher stays
// open (no WM_QUIT). exeDir: the launcher directory with a trailing backslash. Runs on the UI
// thread; after true the launcher must do nothing further that relies on staying alive.
bool LaunchGame(HWND launcherWindow, const wxString& exeDir);
