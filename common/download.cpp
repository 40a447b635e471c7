// One HTTP download into one file with libcurl: the transfer that the server-list reader and the
// patch module LiveUpdate.dll share.
#include "common/download.h"

#include "common/buffer_pool.h"
#include "common/file_create.h"
#include "common/request_url.h"

#include <windows.h>

#include <io.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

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

// What the headers of the current answer said. libcurl calls the header function for every
// answer it reads (an interim 100 Continue too), so a status line starts over.
struct AnswerHeaders {
    std::string etag;
    std::string lastModified;
    bool hasRange = false;
    uint64_t rangeStart = 0;
    bool hasSize = false; // "bytes */SIZE", a 416's statement of the whole file's size
    uint64_t size = 0;
};

// Case-insensitive: "name:" starts line; then *value is the rest without surrounding blanks.
bool HeaderValue(const std::string& line, const char* name, std::string* value) {
    const size_t length = strlen(name);
    if (line.size() <= length || line[length] != ':' ||
        _strnicmp(line.c_str(), name, length) != 0)
        return false;
    size_t begin = length + 1;
    size_t end = line.size();
    while (begin < end && (line[begin] == ' ' || line[begin] == '\t'))
        ++begin;
    while (end > begin && (line[end - 1] == ' ' || line[end - 1] == '\t' ||
                           line[end - 1] == '\r' || line[end - 1] == '\n'))
        --end;
    *value = line.substr(begin, end - begin);
    return true;
}

// "bytes START-END/TOTAL": the position the body starts at.
bool ParseRangeStart(const std::string& value, uint64_t* start) {
    if (value.compare(0, 6, "bytes ") != 0)
        return false;
    uint64_t number = 0;
    size_t at = 6;
    const size_t first = at;
    for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at) {
        if (number > (UINT64_MAX - 9) / 10)
            return false;
        number = number * 10 + static_cast<uint64_t>(value[at] - '0');
    }
    if (at == first || at >= value.size() || value[at] != '-')
        return false;
    *start = number;
    return true;
}

// "bytes */SIZE": the size of the whole file.
bool ParseUnsatisfiedSize(const std::string& value, uint64_t* size) {
    if (value.compare(0, 8, "bytes */") != 0 || value.size() == 8 || value.size() > 28)
        return false;
    uint64_t number = 0;
    for (size_t at = 8; at < value.size(); ++at) {
        if (value[at] < '0' || value[at] > '9' || number > (UINT64_MAX - 9) / 10)
            return false;
        number = number * 10 + static_cast<uint64_t>(value[at] - '0');
    }
    *size = number;
    return true;
}

// libcurl header function. Each line arrives whole and unterminated; it is not trusted beyond its
// size, and lines too long for any header looked at here are passed over.
size_t ReadHeader(char* data, size_t size, size_t count, void* userdata) {
    const size_t bytes = size * count;
    auto* headers = static_cast<AnswerHeaders*>(userdata);
    if (bytes > 1024)
        return bytes;
    try {
        const std::string line(data, bytes);
        std::string value;
        if (line.compare(0, 5, "HTTP/") == 0)
            *headers = AnswerHeaders();
        else if (HeaderValue(line, "ETag", &value))
            headers->etag = value;
        else if (HeaderValue(line, "Last-Modified", &value))
            headers->lastModified = value;
        else if (HeaderValue(line, "Content-Range", &value))
            headers->hasRange = ParseRangeStart(value, &headers->rangeStart) ||
                                (headers->hasSize = ParseUnsatisfiedSize(value, &headers->size));
    } catch (...) {
        return 0; // nothing may unwind through libcurl
    }
    return bytes;
}

// What If-Range may carry: a strong entity tag (a weak one never matches there), else the date
// of the last change; empty when the answer named neither, and then a cut transfer starts over.
// A validator goes back to the server in a header line: only printable ASCII of a sane length.
bool IsUsableValidator(const std::string& value) {
    if (value.empty() || value.size() > 256)
        return false;
    for (const char c : value) {
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

std::string ValidatorOf(const AnswerHeaders& headers) {
    if (IsUsableValidator(headers.etag) && headers.etag.compare(0, 2, "W/") != 0)
        return headers.etag;
    return IsUsableValidator(headers.lastModified) ? headers.lastModified : std::string();
}

struct WriteTarget {
    CURL* handle;
    FILE* file;
    DownloadBodyObserver* observer;
    const AnswerHeaders* headers;
    bool resumable;           // options.resumeValidator was given
    uint64_t offset;          // bytes in the file before this answer's body, when it continues
    std::string validator;    // of the bytes in the file
    uint64_t maxBytes;        // 0: no limit
    uint64_t received = 0;    // of this answer's body
    bool started = false;     // the body has begun (or an empty one has been taken)
    bool discarding = false;  // an error answer's body, kept out of a resumable file
    bool misplaced = false;   // a 206 that does not continue where the file ends
    bool tooLarge = false;
    const DownloadOptions* options = nullptr;
    bool stopped = false;     // the progress function said stop as the body began
};

long ResponseCode(CURL* handle) {
    long status = 0;
    return curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK ? status : 0;
}

// Empties the file for a body that starts from byte 0.
bool EmptyFile(FILE* file) {
    return fflush(file) == 0 && _fseeki64(file, 0, SEEK_SET) == 0 && _chsize(_fileno(file), 0) == 0;
}

// Decides, before the first byte of a body is written, where it goes. False ends the transfer.
bool StartBody(WriteTarget* target) {
    target->started = true;
    const long status = ResponseCode(target->handle);
    if (target->resumable && (status < 200 || status > 299)) {
        target->discarding = true;
        return true;
    }
    if (target->offset > 0 && status == 206) {
        if (!target->headers->hasRange || target->headers->rangeStart != target->offset) {
            target->misplaced = true;
            return false;
        }
    } else {
        // The whole file: the server's is another than the one the bytes in place came from, or
        // it ignores Range.
        if (target->offset > 0 && !EmptyFile(target->file))
            return false;
        target->offset = 0;
        target->validator = ValidatorOf(*target->headers);
    }
    if (target->observer != nullptr) {
        try {
            target->observer->OnBodyStart(target->offset, target->validator);
        } catch (...) {
            return false;
        }
    }
    // The progress function learns where the body starts before any of it is written, so a
    // download limit counts every byte of it: libcurl's own first report can come after the
    // megabytes a fast link delivered at once.
    const DownloadOptions* options = target->options;
    if (options != nullptr && options->progress != nullptr) {
        curl_off_t length = -1;
        if (curl_easy_getinfo(target->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) !=
            CURLE_OK)
            length = -1;
        const double total =
            length > 0 ? static_cast<double>(length) + static_cast<double>(target->offset) : 0.0;
        if (options->progress(options->progressData, total, static_cast<double>(target->offset),
                              0.0, 0.0) != 0) {
            target->stopped = true;
            return false;
        }
    }
    return true;
}

// libcurl write function: the block goes to the file, then to the observer. A short write (disk
// full), a body past the limit or an observer failure ends the transfer with a write error. Runs
// on the transfer's thread.
size_t WriteBody(char* data, size_t size, size_t count, void* userdata) {
    auto* target = static_cast<WriteTarget*>(userdata);
    // libcurl hands over size 1 and at most CURL_MAX_WRITE_SIZE bytes: the sum cannot overflow.
    const uint64_t bytes = static_cast<uint64_t>(size) * count;
    if (!target->started && !StartBody(target))
        return 0;
    if (target->discarding)
        return count;
    // The limit is on the file: bytes a resumed answer continues count too.
    const uint64_t held = target->offset + target->received;
    if (target->maxBytes != 0 && (held > target->maxBytes || bytes > target->maxBytes - held)) {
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

// The caller's progress function sees whole-file amounts: a resumed transfer's bytes in place
// are added once its answer continues them.
struct ProgressRelay {
    const DownloadOptions* options;
    const WriteTarget* target;
};

int RelayProgress(void* userdata, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) {
    const auto* relay = static_cast<const ProgressRelay*>(userdata);
    const double before =
        relay->target->started ? static_cast<double>(relay->target->offset) : 0.0;
    return relay->options->progress(relay->options->progressData,
                                    total > 0 ? static_cast<double>(total) + before : 0.0,
                                    static_cast<double>(done) + before, 0.0, 0.0);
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

// A buffer from the pool, given back when it goes.
struct KeptBuffer {
    explicit KeptBuffer(size_t size) : bytes(buffer_pool::Take(size)) {}
    ~KeptBuffer() { buffer_pool::Give(std::move(bytes)); }
    KeptBuffer(const KeptBuffer&) = delete;
    KeptBuffer& operator=(const KeptBuffer&) = delete;
    buffer_pool::Buffer bytes;
};

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};

struct EasyHandleCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

} // namespace

namespace {

// The size of the file at path, when it is one.
bool FileSize(const std::wstring& path, uint64_t* size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

struct HeaderListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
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

    // Bytes in place that a resumable transfer may continue: only with their validator.
    const bool resumable = options.resumeValidator != nullptr;
    uint64_t offset = 0;
    if (resumable && IsUsableValidator(*options.resumeValidator) && !FileSize(widePath, &offset))
        offset = 0;
    if (offset == 0 && resumable)
        options.resumeValidator->clear();

    // The file is written in large blocks: libcurl hands the body over 16 KB at a time, and
    // under Wine every write is a system call of its own. Declared before the file, so the
    // buffer outlives it.
    KeptBuffer fileBuffer(kFileBufferBytes);
    // Bytes to continue are left as they are until an answer's body begins; any other file is
    // emptied now.
    std::unique_ptr<FILE, FileCloser> file(offset > 0 ? _wfopen(widePath.c_str(), L"r+b")
                                                     : OpenStreamEmptied(widePath.c_str()));
    if (!file) {
        perror("");
        return false;
    }
    if (!fileBuffer.bytes.empty())
        setvbuf(file.get(), reinterpret_cast<char*>(fileBuffer.bytes.data()), _IOFBF,
                kFileBufferBytes);
    if (offset > 0 && _fseeki64(file.get(), static_cast<int64_t>(offset), SEEK_SET) != 0)
        return false;

    AnswerHeaders headers;
    WriteTarget target{handle, file.get(), options.observer, &headers, resumable, offset,
                       resumable ? *options.resumeValidator : std::string(),
                       options.maxBodyBytes};
    target.options = &options;
    // Range rather than libcurl's resume option, which fails a 200 answer: here a 200 is the
    // server's whole, newer file, and it is taken.
    std::unique_ptr<curl_slist, HeaderListCleanup> requestHeaders;
    std::string range;
    if (offset > 0) {
        const std::string ifRange = "If-Range: " + target.validator;
        requestHeaders.reset(curl_slist_append(nullptr, ifRange.c_str()));
        if (!requestHeaders)
            return false;
        range = std::to_string(offset) + "-";
    }
    curl_easy_setopt(handle, CURLOPT_URL, requestUrl.c_str());
    // Never through a proxy that the environment names (http_proxy, ALL_PROXY, ...): any program
    // of the player's can set it for the elevated launcher through HKCU\Environment.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, ReadHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &headers);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &target);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(handle, CURLOPT_RANGE, range.empty() ? nullptr : range.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, requestHeaders.get());
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    ProgressRelay relay{&options, &target};
    if (options.progress != nullptr) {
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, RelayProgress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &relay);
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

    // The whole transfer's deadline bounds this attempt.
    if (options.deadlineTick != 0) {
        const uint64_t now = GetTickCount64();
        if (now >= options.deadlineTick) {
            if (options.deadlinePassed != nullptr)
                *options.deadlinePassed = true;
            return false;
        }
        const uint64_t left = options.deadlineTick - now;
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(left < 0x7fffffffu ? left : 0x7fffffffu));
    }

    CURLcode result = curl_easy_perform(handle);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 0L);
    // libcurl's clock and the tick count can differ by a tick's length.
    if (options.deadlineTick != 0 && result == CURLE_OPERATION_TIMEDOUT &&
        GetTickCount64() + 50 >= options.deadlineTick && options.deadlinePassed != nullptr)
        *options.deadlinePassed = true;
    // The header list and the relay live on this stack: the handle must not keep them.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle, CURLOPT_RANGE, nullptr);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
    const long status = ResponseCode(handle);
    // The file was already whole when the last attempt ended (its end arrived just before the
    // cut): the server says so with 416 and the size, and nothing more is needed.
    const bool alreadyWhole = result == CURLE_OK && status == 416 && target.offset > 0 &&
                              headers.hasSize && headers.size == target.offset;
    if (alreadyWhole && options.observer != nullptr) {
        try {
            options.observer->OnBodyStart(target.offset, target.validator);
        } catch (...) {
            result = CURLE_WRITE_ERROR;
        }
    }
    // An answer without any body (an empty file) still has to be placed.
    if (result == CURLE_OK && !target.started && !alreadyWhole && !StartBody(&target))
        result = CURLE_WRITE_ERROR;
    if ((result == CURLE_FILESIZE_EXCEEDED || target.tooLarge) && options.bodyTooLarge != nullptr)
        *options.bodyTooLarge = true;
    if ((status == 429 || status == 503) && options.retryAfterSeconds != nullptr) {
        curl_off_t wait = 0;
        if (curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &wait) == CURLE_OK && wait > 0)
            *options.retryAfterSeconds = static_cast<uint64_t>(wait);
    }
    // A failed close loses the last buffered block: the file is not what arrived.
    const bool closed = fclose(file.release()) == 0;
    if (resumable) {
        // The bytes in place can be continued when they are all there and the observer has seen
        // exactly them: not after a failed write or close, nor after an answer that did not fit.
        const bool intact = closed && (result != CURLE_WRITE_ERROR || target.stopped) &&
                            !target.misplaced && (status != 416 || alreadyWhole);
        *options.resumeValidator = intact ? target.validator : std::string();
    }
    if (result != CURLE_OK || !closed)
        return false;
    return status == 200 || (status == 206 && target.offset > 0 && !target.discarding) ||
           alreadyWhole;
}

namespace {

// Waits ms, asking the progress function every 100 ms whether to go on. False: it said stop.
bool PauseBeforeRetry(uint64_t ms, const DownloadOptions& options) {
    for (;;) {
        if (options.progress != nullptr &&
            options.progress(options.progressData, 0.0, 0.0, 0.0, 0.0) != 0)
            return false;
        if (ms == 0)
            return true;
        const uint64_t slice = ms < 100 ? ms : 100;
        Sleep(static_cast<DWORD>(slice));
        ms -= slice;
    }
}

} // namespace

bool DownLoadFileWithRetries(const wxString& url, const wxString& path,
                             const DownloadOptions& options) {
    return DownLoadFileWithRetries(nullptr, url, path, options);
}

bool DownLoadFileWithRetries(CURL* handle, const wxString& url, const wxString& path,
                             const DownloadOptions& options) {
    // An address that names no request would fail every attempt alike: it is refused once.
    std::string requestUrl;
    if (!ToRequestUrl(url, &requestUrl))
        return false;
    std::unique_ptr<CURL, EasyHandleCleanup> own;
    if (handle == nullptr) {
        own.reset(curl_easy_init());
        if (!own)
            return false;
        handle = own.get();
    }
    for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
        bool tooLarge = false;
        bool late = false;
        uint64_t retryAfter = 0;
        DownloadOptions watched = options;
        watched.bodyTooLarge = &tooLarge;
        watched.deadlinePassed = &late;
        watched.retryAfterSeconds = &retryAfter;
        if (DownLoadFile(handle, kDownloadConnectTimeoutSeconds, url, path, watched))
            return true;
        if (tooLarge) {
            if (options.bodyTooLarge != nullptr)
                *options.bodyTooLarge = true;
            return false;
        }
        if (late) {
            if (options.deadlinePassed != nullptr)
                *options.deadlinePassed = true;
            return false;
        }
        if (attempt + 1 == kDownloadAttempts)
            break;
        // A transfer its progress function abandoned is not tried again: asked once more, with
        // no amounts, it says whether to go on, also while the pause lasts.
        uint64_t pauseMs = RetryPauseMs(attempt + 1, kRetryFirstPauseMs, kRetryLongestPauseMs,
                                        RetryRandom());
        if (retryAfter > 0) {
            const uint64_t asked =
                (retryAfter < kRetryAfterLongestSeconds ? retryAfter : kRetryAfterLongestSeconds) *
                1000;
            pauseMs = asked + RetryRandom() % (asked / 10 + 1);
        }
        // A pause that would outlast the deadline ends the transfer now.
        if (options.deadlineTick != 0 && GetTickCount64() + pauseMs >= options.deadlineTick) {
            if (options.deadlinePassed != nullptr)
                *options.deadlinePassed = true;
            return false;
        }
        if (!PauseBeforeRetry(pauseMs, options))
            return false;
    }
    return false;
}
