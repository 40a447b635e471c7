// The run log "run.log": opening, the "%s(%d):" record convention, worker-thread records.
//
// Records go through the wxWidgets log to a wxLogStderr on the file. Only error records reach the
// file (the level threshold is warning). Records issued on worker threads are buffered by the
// library; the UI thread writes them out in order (RunLogFlushPending, called from a timer of the
// launcher window and once more before the log is detached), so none is lost at exit.
#pragma once

#include <wx/log.h>
#include <wx/string.h>

#include <cstdio>

class wxLogStderr;

// Opens dir + "run.log" ("w+", text mode: a fresh file each run), installs the target, sets the
// time stamp format and the warning threshold. Returns the target, or null when the file cannot
// be opened (the launcher then runs without a run log).
wxLogStderr* OpenRunLog(const wxString& launcherDir);

// Makes the active target null and deletes the target. Pending worker-thread records are written
// first.
void CloseRunLog(wxLogStderr* target);

// Writes the records that worker threads have issued since the last call. UI thread only.
void RunLogFlushPending();

// True while a run log opened by OpenRunLog is open (the launcher window's, from its
// initialisation to its teardown): the test every prefixed record makes before it is built.
bool IsRunLogOpen();

// Issues a record "<source>(<line>):<rest>" at the given level, <rest> formatted from the
// arguments. The text is written literally: the formatted result is not used as a format again.
#define RUNLOG_WIDEN_(text) L##text
#define RUNLOG_WIDEN(text) RUNLOG_WIDEN_(text)

#define RUNLOG(level, ...)                                                                         \
    do {                                                                                           \
        if (IsRunLogOpen())                                                                        \
            wxLogGeneric(level, "%s(%d):%s", RUNLOG_WIDEN(__FILE__), __LINE__,                 \
                         wxString::Format(__VA_ARGS__));                                           \
    } while (0)

#define RUNLOG_ERROR(...) RUNLOG(wxLOG_Error, __VA_ARGS__)
#define RUNLOG_MESSAGE(...) RUNLOG(wxLOG_Message, __VA_ARGS__)
