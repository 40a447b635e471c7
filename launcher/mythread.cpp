// MyThread: the detached worker thread that runs one plain function with one untyped parameter.
#include "launcher/mythread.h"

#include <wx/debug.h>
#include <wx/log.h>

// Runs a plain function on a detached wxWidgets thread. StartWorkerThread builds the object and
// calls Create, then Run; Entry then calls the function on the new thread. The caller owns the
// object until Run succeeds.
MyThread::MyThread(void* param, ThreadFunction fun)
    : wxThread(wxTHREAD_DETACHED), param_(param), fun_(fun) {
    wxASSERT_MSG(param != nullptr, "param");
    wxASSERT_MSG(fun != nullptr, "fun");
}

MyThread::~MyThread() = default;

wxThread::ExitCode MyThread::Entry() {
    if (fun_ != nullptr)
        fun_(param_);
    return nullptr;
}

void MyThread::OnExit() {}

bool StartWorkerThread(void* param, ThreadFunction fun, const wxString& createFailure,
                       const wxString& runFailure) {
    auto* thread = new MyThread(param, fun);
    if (thread->Create(0) != wxTHREAD_NO_ERROR) {
        wxLogError("%s", createFailure);
        // A detached thread frees itself only after running, so one that never ran is deleted by
        // hand.
        delete thread;
        return false;
    }
    if (thread->Run() != wxTHREAD_NO_ERROR) {
        wxLogError("%s", runFailure);
        delete thread;
        return false;
    }
    // The thread may have finished and deleted itself by now, so the pointer is not used again.
    return true;
}
