// What a command found, and its exit code.
#include "tools/publish/report.h"

#include "tools/publish/progress.h"

namespace publish {

// The first error decides the exit code: kExitBadInput followed by kExitWriteFailed still exits
// with 3, while errors_ counts both.
void Report::Error(ExitCode code, const std::string& text) {
    Progress::ClearLine(out_);
    std::fprintf(out_, "publish: error: %s\n", text.c_str());
    std::fflush(out_);
    if (exitCode_ == kExitOk)
        exitCode_ = code;
    ++errors_;
}

void Report::Warning(const std::string& text) {
    Progress::ClearLine(out_);
    std::fprintf(out_, "publish: warning: %s\n", text.c_str());
    std::fflush(out_);
    ++warnings_;
}

// Quiet drops notes only; errors and warnings are printed and counted all the same.
void Report::Note(const std::string& text) {
    if (quiet_)
        return;
    Progress::ClearLine(out_);
    std::fprintf(out_, "publish: %s\n", text.c_str());
    std::fflush(out_);
}

} // namespace publish
