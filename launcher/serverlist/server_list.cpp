// The server list "ServerList.xml": its reader and its download with retries.
// libcurl brings winsock2.h, which must come before windows.h.
#include "common/download.h"

#include "launcher/serverlist/server_list.h"

#include "common/file_read.h"
#include "common/request_url.h"
#include "common/transfer_pacer.h"

#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "launcher/config/scrambled_file.h"
#include "launcher/run_log.h"
#include "launcher/update/file_size.h"
#include "common/update_signature.h"
#include "rules/patch_rules.h"
#include "rules/xml_nesting.h"
#include "ui/markup.h"

namespace {

const wchar_t kTempFileName[] = L"ServerListTemp.xml";
const wchar_t kListFileName[] = L"ServerList.xml";

// ---- Downloading ----

// The stop event of the download running on this thread, for the progress function, which
// libcurl calls without a pointer of ours.
thread_local HANDLE t_stopEvent = nullptr;

bool StopRequested(HANDLE stopEvent) {
    return stopEvent != nullptr && WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0;
}

// The download limit of one server-list download (its lists and their signatures): the progress
// function's data.
struct TransferPace {
    TransferPacer pacer;
    std::function<uint64_t()> capBytesPerSecond; // null: no limit
};

// libcurl progress function of a server-list transfer: ends it when the launcher is closing or
// when the list grows past what the reader would take anyway, and holds it to the download limit
// (waiting in slices that the stop event ends). Runs on the transfer's thread.
int WatchServerListTransfer(void* data, double total, double done, double, double) {
    const double limit = static_cast<double>(kMaxServerListFileBytes);
    if (total > limit || done > limit)
        return 1;
    if (StopRequested(t_stopEvent))
        return 1;
    auto* pace = static_cast<TransferPace*>(data);
    if (pace == nullptr || !pace->capBytesPerSecond)
        return 0;
    const HANDLE stopEvent = t_stopEvent;
    const bool goOn = pace->pacer.Pace(
        total > 0.0 ? static_cast<uint64_t>(total) : 0, done > 0.0 ? static_cast<uint64_t>(done) : 0,
        pace->capBytesPerSecond, [stopEvent](std::chrono::milliseconds slice) {
            const auto ms = static_cast<DWORD>(slice.count());
            if (stopEvent == nullptr) {
                Sleep(ms);
                return true;
            }
            return WaitForSingleObject(stopEvent, ms) == WAIT_TIMEOUT;
        });
    return goOn ? 0 : 1;
}

struct EasyHandleCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

void DeleteIfExists(const wxString& path) {
    if (wxFileExists(path))
        wxRemoveFile(path);
}

// Adds url to the addresses each pass tries. One that names no request is said so once here, not
// tried twenty times and reported as a server that did not answer.
void AddAddress(const wxString& url, std::vector<wxString>* addresses) {
    std::string unused;
    const wchar_t* refusal = nullptr;
    if (EncodeRequestUrl(url.ToStdWstring(), &unused, &refusal))
        addresses->push_back(url);
    else
        RUNLOG_ERROR(" server list address \"%s\" not used: %s", url, refusal);
}

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};

// Puts the fresh list in the place of the stored one in one step: its bytes reach the disk first,
// then a rename gives it the stored name, so a kill or a power cut at any moment leaves the old
// list or the new one whole, never one cut short. When the rename fails (the stored list held
// open without delete sharing, or read-only), both files are as they were.
bool ReplaceStoredList(const wxString& fresh, const wxString& stored) {
    {
        const HANDLE opened = CreateFileW(fresh.wc_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (opened == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            RUNLOG_ERROR(" %s could not be opened to flush it (error %lu)", fresh, error);
            return false;
        }
        const std::unique_ptr<void, HandleCloser> file(opened);
        if (!FlushFileBuffers(file.get())) {
            const DWORD error = GetLastError();
            RUNLOG_ERROR(" %s could not be flushed (error %lu)", fresh, error);
            return false;
        }
    }
    if (!MoveFileExW(fresh.wc_str(), stored.wc_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        RUNLOG_ERROR(" %s could not replace %s (error %lu), the list kept as it was", fresh, stored,
                     error);
        return false;
    }
    return true;
}

// With an update key: whether the list at listPath, downloaded from url, carries a signature
// (url + ".sig") that verifies with the key; the run log says why not.
bool ListSignatureVerifies(const wxString& url, const wxString& listPath, const wxString& key,
                           HANDLE stopEvent, TransferPace* pace) {
    const wxString signatureUrl = url + update_signature::kSignatureSuffix;
    const auto refuse = [&](const wxString& reason) {
        RUNLOG_ERROR(" server list refused: %s: %s, the list kept as it was", url, reason);
        return false;
    };
    update_signature::PublicKey publicKey;
    if (!key.IsAscii() || !update_signature::ParsePublicKey(std::string(key.ToAscii()), &publicKey))
        return refuse("the update key (qd.ini [Setup] UpdatePublicKey) is not 64 hexadecimal "
                      "digits");
    std::string list;
    if (!ReadFileAtMost(listPath, kMaxServerListFileBytes, &list))
        return refuse("the downloaded list could not be read");

    const wxString signaturePath = listPath + update_signature::kSignatureSuffix;
    DownloadOptions options;
    options.progress = WatchServerListTransfer;
    options.progressData = pace;
    options.maxBodyBytes = update_signature::kMaxSignatureFileBytes;
    bool tooLarge = false;
    options.bodyTooLarge = &tooLarge;
    t_stopEvent = stopEvent;
    std::string signatureText;
    const bool fetched = !StopRequested(stopEvent) &&
                         DownLoadFileWithRetries(signatureUrl, signaturePath, options) &&
                         ReadFileAtMost(signaturePath, options.maxBodyBytes, &signatureText);
    t_stopEvent = nullptr;
    DeleteIfExists(signaturePath);
    if (!fetched) {
        return refuse(
            "its signature " + signatureUrl +
            (tooLarge ? wxString::Format(" is larger than %u bytes", unsigned(options.maxBodyBytes))
                      : wxString(" could not be downloaded")));
    }
    std::vector<update_signature::Signature> signatures;
    if (!update_signature::ParseSignatureFile(signatureText, &signatures))
        return refuse("its signature " + signatureUrl +
                      " is not a line of 128 hexadecimal digits (or up to four such lines)");
    if (!update_signature::VerifiesAny(list, signatures, publicKey))
        return refuse("its signature " + signatureUrl + " does not verify with the update key");
    return true;
}

// The sequence of the list accepted last: that of the stored list, which only ever holds a list
// that was accepted, and is replaced together with its number in one rename, so the number
// survives restarts without a store of its own and cannot fall out of step with the list. 0 when
// there is none (no list yet, or one stored before the key): the first signed list is taken.
uint64_t LastAcceptedSequence(const wxString& dir) {
    uint64_t sequence = 0;
    if (!wxFileExists(dir + kListFileName))
        return sequence;
    const ServerListFile stored = ReadServerListFile(dir, kListFileName);
    const wxString text(stored.sequence);
    if (stored.outcome != ServerListOutcome::Read || !text.IsAscii() ||
        !update_signature::ParseDecimal64(std::string(text.ToAscii()), &sequence))
        return 0;
    return sequence;
}

// With an update key, once the signature verified: whether the fresh list dir + kTempFileName,
// downloaded from url, is current: its root carries an expiry that has not passed and a sequence
// no lower than the last accepted list's. The run log says why not.
bool ListIsCurrent(const wxString& url, const wxString& dir) {
    const auto refuse = [&](const wxString& reason) {
        RUNLOG_ERROR(" server list refused: %s: %s, the list kept as it was", url, reason);
        return false;
    };
    const ServerListFile fresh = ReadServerListFile(dir, kTempFileName);
    if (fresh.outcome != ServerListOutcome::Read)
        return false; // the reader said why
    const wxString expiresText(fresh.expires);
    int64_t expires = 0;
    if (!expiresText.IsAscii() ||
        !update_signature::ParseUtcTime(std::string(expiresText.ToAscii()), &expires))
        return refuse(wxString::Format("the list carries no valid expiry (\"%s\" attribute, "
                                       "YYYY-MM-DDTHH:MM:SSZ)",
                                       update_signature::kExpiresAttribute));
    if (patch_rules::IsExpired(expires, static_cast<int64_t>(std::time(nullptr)),
                               update_signature::kExpiryToleranceSeconds))
        return refuse("the list expired at " + expiresText +
                      " (an old list played back, or a list not signed again in time)");
    const wxString sequenceText(fresh.sequence);
    uint64_t sequence = 0;
    if (!sequenceText.IsAscii() ||
        !update_signature::ParseDecimal64(std::string(sequenceText.ToAscii()), &sequence))
        return refuse(wxString::Format("the list carries no valid sequence (\"%s\" attribute, a "
                                       "decimal number)",
                                       update_signature::kSequenceAttribute));
    const uint64_t last = LastAcceptedSequence(dir);
    if (sequence < last)
        return refuse(wxString::Format("the list has sequence %s, lower than %s of the list "
                                       "accepted last (an old list played back)",
                                       std::to_string(sequence), std::to_string(last)));
    return true;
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

    // A plain list nested too deep is named as such here; the markup reader refuses it too (and a
    // scrambled one once unscrambled), but the unscrambling attempt after it would bury the reason.
    std::string bytes;
    if (ReadFileAtMost(path, kMaxServerListFileBytes, &bytes) && !xml_nesting::DepthWithin(bytes)) {
        result.outcome = ServerListOutcome::Refused;
        RUNLOG_ERROR(" server list %s refused: elements nest deeper than %lu levels, the list kept "
                     "as it was",
                     path, static_cast<unsigned long>(xml_nesting::kMaxDepth));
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

    wxString refusal;
    result = ReadServerListDocument(*markup, &refusal);
    if (result.outcome == ServerListOutcome::Refused)
        RUNLOG_ERROR(" server list %s refused: %s, the list kept as it was", path, refusal);
    return result;
}

DWORD ServerListRetryPauseMs(int failedPasses) {
    return RetryPauseMs(failedPasses, 250, 2000, RetryRandom());
}

bool DownLoadServerListFile(const wxString& dir, const ServerListDownload& download) {
    const wxString tempPath = dir + kTempFileName;
    const wxString listPath = dir + kListFileName;

    TransferPace pace{TransferPacer(), download.capBytesPerSecond};
    DownloadOptions options;
    options.progress = WatchServerListTransfer;
    options.progressData = &pace;
    if (download.stallSeconds > 0)
        options.stallSeconds = download.stallSeconds;
    t_stopEvent = download.stopEvent;

    std::vector<wxString> addresses;
    AddAddress(download.primaryUrl, &addresses);
    if (!download.secondaryUrl.empty())
        AddAddress(download.secondaryUrl, &addresses);

    bool received = false;
    wxString answered; // the address that answered
    if (!addresses.empty()) {
        std::unique_ptr<CURL, EasyHandleCleanup> handle(curl_easy_init());
        uint64_t retryAfter = 0; // a wait a busy server asked for in this pass
        options.retryAfterSeconds = &retryAfter;
        const auto attempt = [&](const wxString& url) {
            return handle && !StopRequested(download.stopEvent) &&
                   DownLoadFile(handle.get(), kServerListConnectTimeoutSeconds, url, tempPath,
                                options);
        };
        for (int pass = 1; pass <= kServerListPasses && !received; ++pass) {
            retryAfter = 0;
            for (const wxString& url : addresses) {
                received = attempt(url);
                if (received) {
                    answered = url;
                    break;
                }
            }
            if (received || pass == kServerListPasses)
                break;
            // The pause ends at once when the launcher is closing. A busy server (429, 503) that
            // named a wait gets it, within bounds.
            DWORD pause = ServerListRetryPauseMs(pass);
            if (retryAfter > 0)
                pause = static_cast<DWORD>(std::min<uint64_t>(retryAfter, kRetryAfterLongestSeconds) *
                                           1000);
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
        (download.updateKey.empty() ||
         (ListSignatureVerifies(answered, tempPath, download.updateKey, download.stopEvent,
                                &pace) &&
          ListIsCurrent(answered, dir))) &&
        (!download.acceptable || download.acceptable(dir, kTempFileName))) {
        replaced = ReplaceStoredList(tempPath, listPath);
    }
    // Left only when the list was not replaced: the rename takes the temporary name away.
    DeleteIfExists(tempPath);
    // The reader's unscrambled copy of a fresh file that did not parse.
    DeleteIfExists(tempPath + ".tmp");
    return replaced;
}
