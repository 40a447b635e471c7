// The server list "ServerList.xml": its records, its reader, and its download with retries.
//
// The file is UTF-8 XML, possibly delivered scrambled like the settings files:
//
//   <quenda>
//     <area pid="1" name="推荐">
//       <server sid="101" name="一区" address="10.0.0.1" chargeIp="10.0.0.2" port="7000"
//               state="1"/>
//     </area>
//   </quenda>
//
// Nothing here touches a window: the reader fills plain records, and the launcher hands them to
// the update panel on its own thread.
#pragma once

#include "launcher/serverlist/server_list_limits.h"

#include <windows.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One game server of an area.
struct ServerEntry {
    std::wstring name;     // "name": the text of its line in the server list popup
    std::wstring sid;      // "sid": the identity the stored pick is found again by
    std::wstring port;     // "port"
    int32_t state = 0;     // "state": kept, not used
    std::wstring address;  // "address"
    std::wstring chargeIp; // "chargeIp": the server's second address
};

// One area: a group of servers behind one of the update panel's area buttons.
struct AreaEntry {
    int32_t pid = 0;   // "pid": kept, not used
    std::wstring name; // "name": kept, not used
    std::vector<ServerEntry> servers;
};

enum class ServerListOutcome {
    Read,      // root "quenda": the areas are the list
    OtherRoot, // an XML file whose root is another element: nothing in it is read
    NotLoaded, // missing, or neither XML nor scrambled XML (its ".tmp" copy may be left behind)
    Refused,   // beyond the limits above
};

struct ServerListFile {
    ServerListOutcome outcome = ServerListOutcome::NotLoaded;
    std::vector<AreaEntry> areas; // only for Read
};

// Reads launcherDir + fileName (launcherDir with its trailing backslash): as UTF-8 XML, or, when
// that fails, through the unscrambled copy fileName + ".tmp" (deleted once it parsed). Elements and
// attributes other than those of the format are skipped; a repeated attribute gives its last
// value; the servers of an area without attributes are not read. NotLoaded and Refused write one
// error record to the run log naming the file and the reason. Any thread.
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
    // Stall limit of each transfer in seconds; 0: the shared one (kDownloadStallSeconds in
    // common/download.h).
    long stallSeconds = 0;
};

// Passes of DownLoadServerListFile and the pause after a failed pass.
inline constexpr int kServerListPasses = 10;
inline constexpr long kServerListConnectTimeoutSeconds = 1;
// 250 ms after the first failed pass, doubling up to 2 s: a server that is briefly away is asked
// again soon, one that is down is not hammered with twenty requests in a second.
DWORD ServerListRetryPauseMs(int failedPasses);

// Downloads the server list into dir + "ServerListTemp.xml" (dir with its trailing backslash): up
// to kServerListPasses passes, each trying the primary and then the secondary address with a
// connect time-out of kServerListConnectTimeoutSeconds, stopping at the first 200 answer, with
// ServerListRetryPauseMs between passes. A fresh file of more than 3 bytes that is acceptable is
// copied over dir + "ServerList.xml"; the temporary file is deleted in every case. True when
// "ServerList.xml" was replaced; otherwise it is left byte for byte as it was. Runs on the
// calling thread (the server-list thread).
[[nodiscard]] bool DownLoadServerListFile(const wxString& dir, const ServerListDownload& download);
