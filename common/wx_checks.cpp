/*
 * Turns failed wxWidgets checks into wxLogError messages through a process-wide assert handler.
 */
#include "common/wx_checks.h"

#include <wx/debug.h>
#include <wx/log.h>

namespace {

void LogFailedCheck(const wxString& file, int line, const wxString& function,
                    const wxString& condition, const wxString& message) {
    wxString text = wxString::Format("wxWidgets check \"%s\" failed in %s (%s:%d)", condition,
                                     function, file, line);
    if (!message.empty())
        text << ": " << message;
    // Passed as an argument because a percent sign in the condition or message would otherwise be
    // parsed as a format specifier.
    wxLogError("%s", text);
}

} // namespace

void LogFailedWxChecks() {
    wxSetAssertHandler(LogFailedCheck);
}
