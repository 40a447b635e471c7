// One HTTP download into one file with libcurl: the transfer that the server-list reader and the
// patch module LiveUpdate.dll share.
#pragma once

#include <curl/curl.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>

// Sees the body of each attempt as it is written to the target file, for example to hash it on
// the way instead of reading the file back afterwards.
class DownloadBodyObserver {
public:
    // An attempt starts: the target file has just been created or emptied.
    virtual void OnAttemptStart() = 0;
    // size bytes at data have just been written to the target file.
    virtual void OnBodyWritten(const void* data, size_t size) = 0;

protected:
    ~DownloadBodyObserver() = default;
};

// A transfer that has connected but then moves fewer than kDownloadStallBytesPerSecond bytes per
// second on average over kDownloadStallSeconds is abandoned as failed (libcurl's
// CURLOPT_LOW_SPEED_LIMIT / CURLOPT_LOW_SPEED_TIME). Without it a server that accepts the
// connection and then sends nothing would block the calling thread for ever, and with it the
// update or the server-list refresh; a slow but moving transfer is never cut off. libcurl judges
// the speed over its last few seconds, so a transfer that stalls after data has flowed is dropped
// about five seconds later than kDownloadStallSeconds.
inline constexpr long kDownloadStallBytesPerSecond = 1;
inline constexpr long kDownloadStallSeconds = 30;

// What callers make of DownLoadFile: at most this many attempts with this connect time-out.
inline constexpr int kDownloadAttempts = 10;
inline constexpr long kDownloadConnectTimeoutSeconds = 1;

struct DownloadOptions {
    // libcurl progress function for this transfer, with progressData as its first argument; null
    // for none.
    curl_progress_callback progress = nullptr;
    void* progressData = nullptr;
    // Sees the body as it is written; null for none.
    DownloadBodyObserver* observer = nullptr;
    // Stall limit in seconds (see kDownloadStallSeconds).
    long stallSeconds = kDownloadStallSeconds;
    // The largest body taken, in bytes; 0 for no limit. A body announced or arriving larger ends
    // the transfer as failed before more than this reaches the file, and sets *bodyTooLarge when
    // that is given. Such an answer is not tried again: the server would send it again.
    uint64_t maxBodyBytes = 0;
    bool* bodyTooLarge = nullptr;
};

// Transfers url into the file at path with the given handle; the handle is configured for this
// transfer and left alive. True when the file was opened and closed cleanly, the transfer ran to
// completion and the server answered 200. The file keeps whatever body arrived, also after a
// failure. Redirects are not followed: a 3xx answer is a failure. path is opened by its wide name
// and may hold any character, whatever the ANSI code page; url goes to libcurl as
// EncodeRequestUrl (common/request_url.h) makes it, and one that it refuses, like a path holding a
// NUL, fails without any network traffic.
[[nodiscard]] bool DownLoadFile(CURL* handle, long connectTimeoutSeconds, const wxString& url,
                                const wxString& path, const DownloadOptions& options = {});

// Downloads url into path with one fresh handle: at most kDownloadAttempts attempts with a
// connect time-out of kDownloadConnectTimeoutSeconds, without pause, stopping at the first
// success, or after a failed attempt when the progress function (asked with every amount 0)
// says to stop; an address EncodeRequestUrl refuses fails at once. Runs on the calling thread.
[[nodiscard]] bool DownLoadFileWithRetries(const wxString& url, const wxString& path,
                                           const DownloadOptions& options = {});
