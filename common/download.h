// One HTTP download into one file with libcurl: the transfer that the server-list reader and the
// patch module LiveUpdate.dll share.
#pragma once

#include "common/retry_pause.h"

#include <curl/curl.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Sees the body of each answer as it is written to the target file, for example to hash it on
// the way instead of reading the file back afterwards.
class DownloadBodyObserver {
public:
    // The body of an answer begins at byte offset of the target file. offset 0: the file has
    // just been emptied and nothing seen before counts. offset above 0: the answer continues the
    // bytes already in the file, all of which this observer has seen (a resumed transfer).
    // validator: what identifies the answer's version of the file (see DownloadOptions), empty
    // when the server sent none.
    virtual void OnBodyStart(uint64_t offset, const std::string& validator) = 0;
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

// The pause before each further attempt doubles from kRetryFirstPauseMs up to kRetryLongestPauseMs,
// and is drawn at random between half and all of that (see RetryPauseMs): thousands of launchers
// that a release started at the same moment do not come back in step. A server that answers 429
// or 503 with Retry-After is waited for instead, up to kRetryAfterLongestSeconds.
inline constexpr uint32_t kRetryFirstPauseMs = 100;
inline constexpr uint32_t kRetryLongestPauseMs = 2000;
inline constexpr uint32_t kRetryAfterLongestSeconds = 60;

struct DownloadOptions {
    // libcurl progress function for this transfer, with progressData as its first argument; null
    // for none. The amounts count the whole file: a resumed transfer adds the bytes that were
    // already in place to both. Besides libcurl's own calls it is called once as each answer's
    // body begins, before any of it is written, with the bytes in place as the amount done.
    curl_progress_callback progress = nullptr;
    void* progressData = nullptr;
    // Sees the body as it is written; null for none.
    DownloadBodyObserver* observer = nullptr;
    // Stall limit in seconds (see kDownloadStallSeconds).
    long stallSeconds = kDownloadStallSeconds;
    // The largest file taken, in bytes; 0 for no limit. A body announced or arriving larger ends
    // the transfer as failed before more than this reaches the file, and sets *bodyTooLarge when
    // that is given. Such an answer is not tried again: the server would send it again. A
    // resumed transfer counts the bytes already in the file.
    uint64_t maxBodyBytes = 0;
    bool* bodyTooLarge = nullptr;
    // The GetTickCount64 time by which the transfer, all its attempts and pauses together, must
    // have ended; 0 for none. An attempt still running then is ended as failed, no attempt starts
    // after it, and *deadlinePassed says so when it is given.
    uint64_t deadlineTick = 0;
    bool* deadlinePassed = nullptr;
    // Null: every attempt transfers the whole file, and the file keeps whatever body arrived.
    // Otherwise the transfer can continue a cut one. In: the validator of the bytes already at
    // path (the server's strong ETag, else its Last-Modified), empty when there are none to
    // continue; the observer has seen exactly those bytes. The rest is asked for with Range,
    // guarded by If-Range: a server whose file changed since, or that ignores Range, sends the
    // whole file, which then replaces those bytes. Out: the validator of the bytes at path after
    // the call, empty when they cannot be continued. An error answer's body is not written, so
    // it never spoils the bytes in place.
    std::string* resumeValidator = nullptr;
    // Set to the seconds a 429 or 503 answer asked to wait (Retry-After), else left alone.
    uint64_t* retryAfterSeconds = nullptr;
};

// Transfers url into the file at path with the given handle; the handle is configured for this
// transfer and left alive, with its connection kept for the next transfer to the same server.
// True when the file was opened and closed cleanly, the transfer ran to completion and the server
// answered 200 (or 206 to a resumed transfer). Redirects are not followed: a 3xx answer is a
// failure. path is opened by its wide name and may hold any character, whatever the ANSI code
// page; url goes to libcurl as EncodeRequestUrl (common/request_url.h) makes it, and one that it
// refuses, like a path holding a NUL, fails without any network traffic.
[[nodiscard]] bool DownLoadFile(CURL* handle, long connectTimeoutSeconds, const wxString& url,
                                const wxString& path, const DownloadOptions& options = {});

// Downloads url into path with the given handle (null: a fresh one for this call): at most
// kDownloadAttempts attempts with a connect time-out of kDownloadConnectTimeoutSeconds, with the
// pauses above between them, stopping at the first success, or after a failed attempt when the
// progress function (asked with every amount 0, also during pauses) says to stop; an address
// EncodeRequestUrl refuses fails at once. With options.resumeValidator, each attempt continues
// what the ones before it received. Runs on the calling thread.
[[nodiscard]] bool DownLoadFileWithRetries(CURL* handle, const wxString& url, const wxString& path,
                                           const DownloadOptions& options = {});
[[nodiscard]] bool DownLoadFileWithRetries(const wxString& url, const wxString& path,
                                           const DownloadOptions& options = {});
