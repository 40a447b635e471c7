// What a command found: errors (each with the exit code of its kind), warnings and notes, printed
// as they come, and the exit code of the whole command.
#pragma once

#include <cstdio>
#include <string>

namespace publish {

// Exit codes of the publish commands, for scripts. When a command finds several problems, it
// exits with the code of the first.
enum ExitCode : int {
    kExitOk = 0,
    kExitInternal = 1,     // a fault of the tool itself (out of memory, say)
    kExitUsage = 2,        // the command line is wrong
    kExitBadInput = 3,     // a directory or file is missing, unreadable or refused
    kExitVersionOrder = 4, // versions that do not step up in the launcher's order
    kExitBadSite = 5,      // a manifest or list that does not parse, an address or package missing
    kExitDigest = 6,       // an item's digest or size does not match its file, or a list or
                           // package is served under a name without its bytes' digest
    kExitUnsafeName = 7,   // an item name or ZIP entry the launcher would refuse or move
    kExitDiffers = 8,      // applying the site to the old directory does not give the new one
    kExitWriteFailed = 9,  // the output could not be written
    kExitSignature = 10,   // a signature that is missing or does not verify, an unsigned item
};

class Report {
public:
    explicit Report(FILE* out = stderr) : out_(out) {}

    // Prints "publish: error: text"; the first error decides the exit code.
    void Error(ExitCode code, const std::string& text);
    void Warning(const std::string& text);
    // A line of information ("publish: text"), left out with quiet.
    void Note(const std::string& text);

    bool failed() const { return exitCode_ != kExitOk; }
    ExitCode exitCode() const { return exitCode_; }
    int errors() const { return errors_; }
    int warnings() const { return warnings_; }
    void set_quiet(bool quiet) { quiet_ = quiet; }
    bool quiet() const { return quiet_; }

private:
    FILE* out_;
    ExitCode exitCode_ = kExitOk;
    int errors_ = 0;
    int warnings_ = 0;
    bool quiet_ = false;
};

} // namespace publish
