// The server list "ServerList.xml": its reader and its download with retries.
// libcurl brings winsock2.h, which must come before windows.h.
#include "common/download.h"

#include "launcher/serverlist/server_list.h"

#include <wx/filefn.h>
#include <wx/filename.h>

#include <cstdlib>
#include <cwchar>
#include <memory>

#include "launcher/config/scrambled_file.h"
#include "launcher/run_log.h"
#include "launcher/update/file_size.h"
#include "ui/markup.h"

namespace {

const wchar_t kTempFileName[] = L"ServerListTemp.xml";
const wchar_t kListFileName[] = L"ServerList.xml";

// ---- Reading ----

// Why a list was refused; empty while it is within the limits.
struct Refusal {
    wxString reason;
    explicit operator bool() const { return !reason.empty(); }
};

// Takes the attribute's value (the last one when it is repeated) into out when present.
bool TakeValue(const CMarkupNode& node, const wchar_t* name, std::wstring* out, Refusal* refusal) {
    if (!node.HasAttribute(name))
        return false;
    const wchar_t* value = node.GetAttributeValue(name);
    const size_t length = wcslen(value);
    if (length > kMaxServerListValueChars) {
        refusal->reason = wxString::Format("attribute %s of %lu characters, more than %lu", name,
                                           static_cast<unsigned long>(length),
                                           static_cast<unsigned long>(kMaxServerListValueChars));
        return false;
    }
    out->assign(value, length);
    return true;
}

ServerEntry ReadServer(const CMarkupNode& node, Refusal* refusal) {
    ServerEntry server;
    TakeValue(node, L"sid", &server.sid, refusal);
    TakeValue(node, L"name", &server.name, refusal);
    TakeValue(node, L"address", &server.address, refusal);
    TakeValue(node, L"chargeIp", &server.chargeIp, refusal);
    TakeValue(node, L"port", &server.port, refusal);
    std::wstring state;
    if (TakeValue(node, L"state", &state, refusal))
        server.state = _wtoi(state.c_str());
    return server;
}

AreaEntry ReadArea(const CMarkupNode& node, Refusal* refusal) {
    AreaEntry area;
    // The servers of an area count only when the area element has attributes of its own.
    if (!node.HasAttributes())
        return area;
    std::wstring pid;
    if (TakeValue(node, L"pid", &pid, refusal))
        area.pid = static_cast<int32_t>(wcstol(pid.c_str(), nullptr, 10));
    TakeValue(node, L"name", &area.name, refusal);
    for (CMarkupNode child = node.GetChild(); child.IsValid() && !*refusal;
         child = child.GetSibling()) {
        if (wcscmp(child.GetName(), L"server") != 0)
            continue;
        if (area.servers.size() == kMaxServersPerArea) {
            refusal->reason = wxString::Format("an area of more than %lu servers",
                                               static_cast<unsigned long>(kMaxServersPerArea));
            break;
        }
        area.servers.push_back(ReadServer(child, refusal));
    }
    return area;
}

std::vector<AreaEntry> ReadAreas(const CMarkupNode& root, Refusal* refusal) {
    std::vector<AreaEntry> areas;
    for (CMarkupNode child = root.GetChild(); child.IsValid() && !*refusal;
         child = child.GetSibling()) {
        if (wcscmp(child.GetName(), L"area") != 0)
            continue;
        if (areas.size() == kMaxServerListAreas) {
            refusal->reason = wxString::Format("more than %lu areas",
                                               static_cast<unsigned long>(kMaxServerListAreas));
            break;
        }
        areas.push_back(ReadArea(child, refusal));
    }
    return areas;
}

// ---- Downloading ----

// The stop event of the download running on this thread, for the progress function, which
// libcurl calls without a pointer of ours.
thread_local HANDLE t_stopEvent = nullptr;

bool StopRequested(HANDLE stopEvent) {
    return stopEvent != nullptr && WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0;
}

// libcurl progress function of a server-list transfer: ends it when the launcher is closing or
// when the list grows past what the reader would take anyway. Runs on the transfer's thread.
int WatchServerListTransfer(void*, double total, double done, double, double) {
    const double limit = static_cast<double>(kMaxServerListFileBytes);
    if (total > limit || done > limit)
        return 1;
    return StopRequested(t_stopEvent) ? 1 : 0;
}

struct EasyHandleCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

void DeleteIfExists(const wxString& path) {
    if (wxFileExists(path))
        wxRemoveFile(path);
}

} // namespace

ServerListFile ReadServerListFile(const wxString& launcherDir, const wxString& fileName) {
    ServerListFile result;
    const wxString path = launcherDir + fileName;
    if (!wxFileExists(path)) {
        RUNLOG_ERROR(" server list %s not read: the file is missing", path);
        return result;
    }
    // The size is known before anything is read: a file too large is never loaded, nor
    // unscrambled into a copy.
    const wxULongLong size = wxFileName::GetSize(path);
    if (size == wxInvalidSize || size.GetValue() > kMaxServerListFileBytes) {
        result.outcome = ServerListOutcome::Refused;
        RUNLOG_ERROR(" server list %s refused: larger than %lu bytes, the list kept as it was",
                     path, static_cast<unsigned long>(kMaxServerListFileBytes));
        return result;
    }

    // The markup reader that parsed last holds the document.
    auto markup = std::make_unique<CMarkup>();
    wxString lastError;
    const bool parsed = ParseScrambledXmlFile(launcherDir, fileName, [&](const wxString& fullPath) {
        markup = std::make_unique<CMarkup>();
        if (markup->LoadFromFile(fullPath.wc_str(), XMLFILE_ENCODING_UTF8, launcherDir.wc_str()))
            return true;
        wchar_t message[200];
        wchar_t where[64];
        markup->GetLastErrorMessage(message, 200);
        markup->GetLastErrorLocation(where, 64);
        lastError = wxString(message) + " (" + where + ")";
        return false;
    });
    if (!parsed) {
        RUNLOG_ERROR(" server list %s not read: neither XML nor a scrambled XML file, last error "
                     "%s",
                     path, lastError);
        return result;
    }

    const CMarkupNode root = markup->GetRoot();
    if (wcscmp(root.GetName(), L"quenda") != 0) {
        result.outcome = ServerListOutcome::OtherRoot;
        return result;
    }
    Refusal refusal;
    std::vector<AreaEntry> areas = ReadAreas(root, &refusal);
    if (refusal) {
        result.outcome = ServerListOutcome::Refused;
        RUNLOG_ERROR(" server list %s refused: %s, the list kept as it was", path, refusal.reason);
        return result;
    }
    result.outcome = ServerListOutcome::Read;
    result.areas = std::move(areas);
    return result;
}

DWORD ServerListRetryPauseMs(int failedPasses) {
    DWORD pause = 250;
    for (int i = 1; i < failedPasses && pause < 2000; ++i)
        pause *= 2;
    return pause < 2000 ? pause : 2000;
}

bool DownLoadServerListFile(const wxString& dir, const ServerListDownload& download) {
    const wxString tempPath = dir + kTempFileName;
    const wxString listPath = dir + kListFileName;

    DownloadOptions options;
    options.progress = WatchServerListTransfer;
    if (download.stallSeconds > 0)
        options.stallSeconds = download.stallSeconds;
    t_stopEvent = download.stopEvent;

    bool received = false;
    {
        std::unique_ptr<CURL, EasyHandleCleanup> handle(curl_easy_init());
        const auto attempt = [&](const wxString& url) {
            return handle && !StopRequested(download.stopEvent) &&
                   DownLoadFile(handle.get(), kServerListConnectTimeoutSeconds, url, tempPath,
                                options);
        };
        for (int pass = 1; pass <= kServerListPasses && !received; ++pass) {
            received = attempt(download.primaryUrl) ||
                       (!download.secondaryUrl.empty() && attempt(download.secondaryUrl));
            if (received || pass == kServerListPasses)
                break;
            // The pause ends at once when the launcher is closing.
            const DWORD pause = ServerListRetryPauseMs(pass);
            if (download.stopEvent == nullptr)
                Sleep(pause);
            else if (WaitForSingleObject(download.stopEvent, pause) != WAIT_TIMEOUT)
                break;
        }
    }
    t_stopEvent = nullptr;

    // Asked in every case; a temporary file that was never created is reported by the query.
    const uint32_t size = QueryFileSize(tempPath);
    bool replaced = false;
    if (received && wxFileExists(tempPath) && size > 3 &&
        (!download.acceptable || download.acceptable(dir, kTempFileName))) {
        replaced = wxCopyFile(tempPath, listPath, true);
        if (!replaced)
            RUNLOG_ERROR(" %s could not be copied over %s", tempPath, listPath);
    }
    DeleteIfExists(tempPath);
    // The reader's unscrambled copy of a fresh file that did not parse.
    DeleteIfExists(tempPath + ".tmp");
    return replaced;
}
