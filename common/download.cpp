// One HTTP download into one file with libcurl: the transfer that the server-list reader and the
// patch module LiveUpdate.dll share.
#include "common/download.h"

#include "common/request_url.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

constexpr size_t kFileBufferBytes = 1u << 20;

// The text libcurl is given for url (see request_url.h). One that names no request is refused
// before anything is opened or sent, with the reason in the debugger output: the caller's own log
// only knows that the download failed.
bool ToRequestUrl(const wxString& url, std::string* requestUrl) {
    const wchar_t* refusal = nullptr;
    if (EncodeRequestUrl(url.ToStdWstring(), requestUrl, &refusal))
        return true;
    try {
        const std::wstring text =
            L"download refused: " + url.ToStdWstring() + L": " + refusal + L"\n";
        OutputDebugStringW(text.c_str());
    } catch (...) {
    }
    return false;
}

struct WriteTarget {
    FILE* file;
    DownloadBodyObserver* observer;
    uint64_t maxBytes; // 0: no limit
    uint64_t received;
    bool tooLarge;
};

// libcurl write function: the block goes to the file, then to the observer. A short write (disk
// full), a body past the limit or an observer failure ends the transfer with a write error. Runs
// on the transfer's thread.
size_t WriteBody(char* data, size_t size, size_t count, void* userdata) {
    auto* target = static_cast<WriteTarget*>(userdata);
    // libcurl hands over size 1 and at most CURL_MAX_WRITE_SIZE bytes: the sum cannot overflow.
    const uint64_t bytes = static_cast<uint64_t>(size) * count;
    if (target->maxBytes != 0 && bytes > target->maxBytes - target->received) {
        target->tooLarge = true;
        return 0;
    }
    target->received += bytes;
    const size_t written = fwrite(data, size, count, target->file);
    if (target->observer != nullptr && written > 0) {
        try {
            target->observer->OnBodyWritten(data, written * size);
        } catch (...) {
            return 0; // nothing may unwind through libcurl
        }
    }
    return written;
}

// libcurl header function: notes a Content-Length line; the value decides nothing. The line is
// not terminated by libcurl, so it is scanned from a terminated copy.
size_t ReadHeader(char* data, size_t size, size_t count, void* userdata) {
    const size_t bytes = size * count;
    char line[128];
    const size_t n = bytes < sizeof line - 1 ? bytes : sizeof line - 1;
    memcpy(line, data, n);
    line[n] = '\0';
    long length = 0;
    if (sscanf(line, "Content-Length: %ld\n", &length) == 1)
        *static_cast<long*>(userdata) = length;
    return bytes;
}

// The verbose trace goes to the debugger output (nobody reads the launcher's standard error);
// body data is not traced.
int TraceTransfer(CURL*, curl_infotype type, char* data, size_t size, void*) {
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT)
        return 0;
    try {
        const std::string text(data, size);
        OutputDebugStringA(text.c_str());
    } catch (...) {
    }
    return 0;
}

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};

struct EasyHandleCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

} // namespace

bool DownLoadFile(CURL* handle, long connectTimeoutSeconds, const wxString& url,
                  const wxString& path, const DownloadOptions& options) {
    std::string requestUrl;
    if (handle == nullptr || !ToRequestUrl(url, &requestUrl))
        return false;
    // The file is opened by its wide name, so a folder named in any script works whatever the
    // ANSI code page; a NUL inside would cut the name short and open another file.
    const std::wstring widePath = path.ToStdWstring();
    if (widePath.empty() || widePath.find(L'\0') != std::wstring::npos)
        return false;

    // The file is written in large blocks: libcurl hands the body over 16 KB at a time, and
    // under Wine every write is a system call of its own. Declared before the file, so the
    // buffer outlives it.
    std::unique_ptr<char[]> fileBuffer(new (std::nothrow) char[kFileBufferBytes]);
    std::unique_ptr<FILE, FileCloser> file(_wfopen(widePath.c_str(), L"wb+"));
    if (!file) {
        perror("");
        return false;
    }
    if (fileBuffer)
        setvbuf(file.get(), fileBuffer.get(), _IOFBF, kFileBufferBytes);
    if (options.observer != nullptr)
        options.observer->OnAttemptStart();

    WriteTarget target{file.get(), options.observer, options.maxBodyBytes, 0, false};
    long contentLength = -1;
    curl_easy_setopt(handle, CURLOPT_URL, requestUrl.c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, ReadHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &contentLength);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &target);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    if (options.progress != nullptr) {
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        // The old progress-function form on purpose: the launcher's callback has its signature.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        curl_easy_setopt(handle, CURLOPT_PROGRESSFUNCTION, options.progress);
#pragma GCC diagnostic pop
        curl_easy_setopt(handle, CURLOPT_PROGRESSDATA, options.progressData);
    }
    // Stall limit: see kDownloadStallSeconds.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, kDownloadStallBytesPerSecond);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, options.stallSeconds);
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, TraceTransfer);
    // Larger receive blocks than libcurl's 16 KB default: under Wine every block costs a wait
    // for the socket and a receive call through the wineserver, and update files run to
    // hundreds of megabytes (2 MB measured faster than 512 KB on a loopback transfer).
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 2048L * 1024);
    // An announced length past the limit ends the transfer before any of the body is read.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(options.maxBodyBytes));

    const CURLcode result = curl_easy_perform(handle);
    if ((result == CURLE_FILESIZE_EXCEEDED || target.tooLarge) && options.bodyTooLarge != nullptr)
        *options.bodyTooLarge = true;
    // A failed close loses the last buffered block: the file is not what arrived.
    const bool closed = fclose(file.release()) == 0;
    if (result != CURLE_OK || !closed)
        return false;
    long status = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        return false;
    return status == 200;
}

bool DownLoadFileWithRetries(const wxString& url, const wxString& path,
                             const DownloadOptions& options) {
    // An address that names no request would fail every attempt alike: it is refused once.
    std::string requestUrl;
    if (!ToRequestUrl(url, &requestUrl))
        return false;
    std::unique_ptr<CURL, EasyHandleCleanup> handle(curl_easy_init());
    if (!handle)
        return false;
    for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
        bool tooLarge = false;
        DownloadOptions watched = options;
        watched.bodyTooLarge = &tooLarge;
        if (DownLoadFile(handle.get(), kDownloadConnectTimeoutSeconds, url, path, watched))
            return true;
        if (tooLarge) {
            if (options.bodyTooLarge != nullptr)
                *options.bodyTooLarge = true;
            return false;
        }
        // A transfer its progress function abandoned is not tried again: asked once more, with
        // no amounts, it says whether to go on.
        if (options.progress != nullptr &&
            options.progress(options.progressData, 0.0, 0.0, 0.0, 0.0) != 0)
            return false;
    }
    return false;
}
