// Real services for the tests: a copy of our vuRuze.exe registered under a name unique to the test
// process, registered and cleaned up through the Service Control Manager of the Wine prefix
// (shared by all tests, so nothing may be left behind).
#pragma once

#include <windows.h>

#include <string>

namespace test {

// A name unique to this process and call, such as L"QuendaSafeTest_1234_1".
std::wstring UniqueName(const std::wstring& prefix);

// Copies vuRuze.exe (as programName) and vuRuze.dll from the build tree into dir.
bool StageServiceProgram(const std::wstring& dir, const std::wstring& programName);

// Registers an own-process service directly; imagePath is stored as given.
bool RegisterService(const std::wstring& name, const std::wstring& imagePath, DWORD startType);
bool StartServiceAndWait(const std::wstring& name);
// Polls the state until it is wanted or timeoutMs passed; returns the last state (0: none).
int WaitForServiceState(const std::wstring& name, int wanted, DWORD timeoutMs);
// The process id of the running service, or 0.
DWORD ServiceProcessId(const std::wstring& name);
std::wstring ServiceDescription(const std::wstring& name);
// Stops, ends and deletes the service if it exists, and waits until it is gone.
void DeleteServiceNow(const std::wstring& name);

// Deletes the service at scope exit.
class ServiceCleanup {
public:
    explicit ServiceCleanup(std::wstring name) : name_(std::move(name)) {}
    ~ServiceCleanup() { DeleteServiceNow(name_); }
    ServiceCleanup(const ServiceCleanup&) = delete;
    ServiceCleanup& operator=(const ServiceCleanup&) = delete;

private:
    std::wstring name_;
};

} // namespace test
