// MyThread: the detached worker thread that runs one plain function with one untyped parameter.
#pragma once

#include <wx/thread.h>

using ThreadFunction = void (*)(void*);

class MyThread : public wxThread {
public:
    MyThread(void* param, ThreadFunction fun);
    ~MyThread() override;

protected:
    ExitCode Entry() override;
    void OnExit() override;

private:
    void* param_;
    ThreadFunction fun_;
};

// Creates and runs a MyThread with the launcher's calling order: on a failure of Create or Run the
// given message is written to the run log as it stands, the object is deleted, and false returned.
// On success the thread owns itself and deletes itself when fun returns.
bool StartWorkerThread(void* param, ThreadFunction fun, const wxString& createFailure,
                       const wxString& runFailure);
