// The run log "run.log": opening, the "%s(%d):" record convention, worker-thread records.
#include "launcher/run_log.h"

#include <wx/strconv.h>

#include <atomic>

namespace {
// The target OpenRunLog installed, until CloseRunLog. Read by every thread that logs.
std::atomic<wxLogStderr*> openTarget{nullptr};
} // namespace

wxLogStderr* OpenRunLog(const wxString& launcherDir) {
    const wxString path = launcherDir + "run.log";
    FILE* file = _wfopen(path.wc_str(), L"w+");
    if (file == nullptr)
        return nullptr;
    auto* target = new wxLogStderr(file, wxConvWhateverWorks);
    wxLog::SetActiveTarget(target);
    wxLog::SetTimestamp("%Y-%m-%d %H:%M:%S");
    wxLog::SetLogLevel(wxLOG_Warning);
    openTarget = target;
    RUNLOG_MESSAGE(" %s", "launcher started!");
    return target;
}

void CloseRunLog(wxLogStderr* target) {
    RunLogFlushPending();
    if (openTarget == target)
        openTarget = nullptr;
    wxLog::SetActiveTarget(nullptr);
    delete target;
}

void RunLogFlushPending() {
    if (wxThread::IsMain())
        wxLog::FlushActive();
}

bool IsRunLogOpen() { return openTarget.load() != nullptr; }
