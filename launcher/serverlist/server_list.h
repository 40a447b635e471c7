// The server list "ServerList.xml": reading the file, and its download with retries. The file is
// UTF-8 XML (its records and format: server_list_reader.h), possibly delivered scrambled like the
// settings files.
//
// Nothing here touches a window: the reader fills plain records, and the launcher hands them to
// the update panel on its own thread.
#pragma once

#include "rules/server_list_limits.h"
#include "launcher/serverlist/server_list_reader.h"

#include <windows.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Reads launcherDir + fileName (launcherDir with its trailing backslash): as UTF-8 XML, or, when
// that fails, through the unscrambled copy fileName + ".tmp" (deleted once it parsed), into records
// as ReadServerListDocument reads them. NotLoaded and Refused write one error record to the run log
// naming the file and the reason. Any thread.
ServerListFile ReadServerListFile(const wxString& launcherDir, const wxString& fileName);

// What DownLoadServerListFile fetches, and how it is stopped.
struct ServerListDownload {
    wxString primaryUrl;   // tried in every pass
    wxString secondaryUrl; // tried after a failed primary attempt of the pass; empty: never
    // A manual-reset event; once set, a pause or a transfer under way ends at once and the
    // download fails. Null: never stopped.
    HANDLE stopEvent = nullptr;
    // Says whether the fresh file (dir + the temporary name) may replace "ServerList.xml"; asked
    // only after a complete 200 answer of more than 3 bytes. Null: every such file may.
    std::function<bool(const wxString& dir, const wxString& fileName)> acceptable;
    // The download limit in bytes per second (0: none), asked during each transfer so that a
    // change applies at once; null: no limit.
    std::function<uint64_t()> capBytesPerSecond;
    // Stall limit of each transfer in seconds; 0: the shared one (kDownloadStallSeconds in
    // common/download.h).
    long stallSeconds = 0;
    // qd.ini's UpdatePublicKey; empty when updates are not signed. With a key, a fresh list
    // replaces the stored one only when its signature (the answering address + ".sig", as
    // `publish settings --signing-key` writes it) verifies over its exact bytes: the list's
    // addresses decide where players log in and pay, and when its root carries an expiry that
    // has not passed and a sequence no lower than the stored list's (common/update_signature.h
    // kSequenceAttribute), so an old signed list cannot be played back. Otherwise the run log
    // says why and the stored list stays.
    wxString updateKey;
};

// Passes of DownLoadServerListFile and the pause after a failed pass.
inline constexpr int kServerListPasses = 10;
inline constexpr long kServerListConnectTimeoutSeconds = 1;
// 250 ms after the first failed pass, doubling up to 2 s, each drawn between half and all of that
// (common/download.h): a server that is briefly away is asked again soon, one that is down is not
// hammered with twenty requests in a second, and launchers started together spread out.
DWORD ServerListRetryPauseMs(int failedPasses);

// Downloads the server list into dir + "ServerListTemp.xml" (dir with its trailing backslash): up
// to kServerListPasses passes, each trying the primary and then the secondary address with a
// connect time-out of kServerListConnectTimeoutSeconds, stopping at the first 200 answer, with
// ServerListRetryPauseMs between passes. An address that names no request (common/request_url.h)
// is logged and skipped. A fresh file of more than 3 bytes that is acceptable is flushed to disk
// and renamed over dir + "ServerList.xml", so the stored list is always either the old one or the
// new one, whole; no temporary file is left in any case. True when "ServerList.xml" was replaced;
// otherwise it is left byte for byte as it was. Runs on the calling thread (the server-list
// thread).
[[nodiscard]] bool DownLoadServerListFile(const wxString& dir, const ServerListDownload& download);
