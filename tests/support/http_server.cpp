// A small HTTP/1.1 server on loopback for network tests, with the faults real servers show:
// wrong status, redirect, reset connection, stalled transfer, short body.
#include "tests/support/http_server.h"

#include <ws2tcpip.h>

#include <algorithm>

namespace test {

namespace {

const char* ReasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 206:
        return "Partial Content";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Connections are non-blocking: a blocking call can outlive the peer for good under Wine, whose
// server keeps a killed program's socket open while an operation of it was pending, and then no
// shutdown from Stop() wakes the call. So every wait is a short select that also watches for
// the server stopping.
bool WaitUntilReady(SOCKET socket, bool forWrite, const std::atomic<bool>& stopping) {
    // Each select waits at most 100000 microseconds, so a stop is noticed within about a tenth of
    // a second. The set is rebuilt every round because select overwrites it.
    while (!stopping) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(socket, &set);
        timeval pause = {0, 100000};
        const int ready =
            select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &pause);
        // Zero is a timeout and goes round again; a negative result is a select error and ends the
        // wait with false.
        if (ready != 0)
            return ready > 0;
    }
    return false;
}

// Sends size bytes at data; *done, when given, counts those the socket took.
bool SendAll(SOCKET socket, const char* data, size_t size, const std::atomic<bool>& stopping,
             uint64_t* done = nullptr) {
    while (size > 0) {
        // send takes an int, so a size_t length is cut to at most 1 MiB per call before the cast.
        const int chunk = static_cast<int>(std::min<size_t>(size, 1 << 20));
        const int sent = send(socket, data, chunk, 0);
        // A full send buffer is no failure: once the socket is writable again the same bytes are
        // offered once more, as data and size have not moved.
        if (sent == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
            if (!WaitUntilReady(socket, true, stopping))
                return false;
            continue;
        }
        if (sent <= 0)
            return false;
        // Counted per send, so after a failure *done still tells how much went out before it. It
        // is added to, not reset, so the caller starts it at 0.
        if (done != nullptr)
            *done += static_cast<uint64_t>(sent);
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool SendAll(SOCKET socket, const std::string& text, const std::atomic<bool>& stopping) {
    return SendAll(socket, text.data(), text.size(), stopping);
}

// Reads what arrives; 0 when the peer closed, the server stops or the connection fails.
int Receive(SOCKET socket, char* buffer, int size, const std::atomic<bool>& stopping) {
    for (;;) {
        // recv is tried first and the wait comes only after WSAEWOULDBLOCK, so data that is
        // already there is returned without a select.
        const int got = recv(socket, buffer, size, 0);
        if (got != SOCKET_ERROR)
            return got;
        if (WSAGetLastError() != WSAEWOULDBLOCK || !WaitUntilReady(socket, false, stopping))
            return 0;
    }
}

std::string Header(int status, size_t length, bool withLength, const std::string& extra = {},
                   const std::string& contentType = "application/octet-stream") {
    // Every answer announces "Connection: close", so a connection carries one request, and a body
    // sent without a length ends where the connection does. length is written as given, which lets
    // the faults promise more than they send. extra must consist of whole lines, each ending in
    // CRLF, because the blank line follows it directly.
    std::string header = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) +
                         "\r\nConnection: close\r\nContent-Type: " + contentType + "\r\n";
    if (withLength)
        header += "Content-Length: " + std::to_string(length) + "\r\n";
    return header + extra + "\r\n";
}

// The value of a request header, "" when absent (names compared without case).
std::string RequestHeader(const std::string& request, const std::string& name) {
    // The search starts at the first CRLF, which skips the request line, and ends at the empty
    // line that closes the headers.
    for (size_t at = request.find("\r\n"); at != std::string::npos;) {
        const size_t begin = at + 2;
        const size_t end = request.find("\r\n", begin);
        if (end == std::string::npos || end == begin)
            break;
        const std::string line = request.substr(begin, end - begin);
        // The name has to start the line and be followed at once by the colon, so asking for
        // "Range" does not pick up "If-Range". For "Range: bytes=5-" the value starts at index 6,
        // and skipping the blank leaves "bytes=5-".
        if (line.size() > name.size() && line[name.size()] == ':' &&
            _strnicmp(line.c_str(), name.c_str(), name.size()) == 0) {
            size_t value = name.size() + 1;
            while (value < line.size() && line[value] == ' ')
                ++value;
            return line.substr(value);
        }
        at = end;
    }
    return std::string();
}

// Returns when the peer closes the connection (true) or the server stops (false).
bool WaitForClose(SOCKET socket, const std::atomic<bool>& stopping) {
    char sink[256];
    // Whatever the client still sends is read and dropped. Receive returns 0 for a close, a
    // failure and a stop alike; only stopping tells the stop apart, so a connection that failed
    // also counts as closed.
    while (Receive(socket, sink, sizeof sink, stopping) > 0) {
    }
    return !stopping;
}

} // namespace

HttpServer::HttpServer() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}

HttpServer::~HttpServer() {
    // The threads must be joined before WSACleanup, since they use their sockets until they end.
    Stop();
    WSACleanup();
}

bool HttpServer::Start() {
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener_ == INVALID_SOCKET)
        return false;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, so servers running side by side do not collide.
    // getsockname reads the choice back into port_, so Url is only of use after Start has
    // succeeded.
    address.sin_port = 0;
    int size = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, SOMAXCONN) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        closesocket(listener_);
        listener_ = INVALID_SOCKET;
        return false;
    }
    port_ = ntohs(address.sin_port);
    // The socket is already listening at this point, so a client that connects as soon as Start
    // returns is queued even if the thread has not reached accept yet.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void HttpServer::Stop() {
    // Makes a second call harmless, such as the destructor's after a test has stopped the server
    // itself.
    if (listener_ == INVALID_SOCKET)
        return;
    // Set before the listener closes, because AcceptLoop takes a failed accept as the end only
    // when this flag is up. Joining that thread first means no connection thread can be added
    // after the list is taken below.
    stopping_ = true;
    closesocket(listener_);
    listener_ = INVALID_SOCKET;
    if (acceptThread_.joinable())
        acceptThread_.join();
    std::vector<std::thread> threads;
    {
        // HandleConnection removes its socket from clients_ under this lock before closing it, so
        // each handle listed here is still open. The threads are joined after the lock is
        // released, since they need it themselves to finish.
        std::lock_guard<std::mutex> hold(lock_);
        for (SOCKET client : clients_)
            shutdown(client, SD_BOTH); // wakes connection threads waiting in recv
        threads.swap(connectionThreads_);
    }
    for (auto& thread : threads)
        thread.join();
}

std::wstring HttpServer::Url(const std::string& path) const {
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
    return std::wstring(url.begin(), url.end());
}

void HttpServer::Serve(const std::string& path, const std::string& body, bool withLength,
                       const std::string& contentType) {
    std::lock_guard<std::mutex> hold(lock_);
    // An existing route is reused, so a fault, pace or range setting made earlier for the path
    // stays in force.
    Route& route = routes_[path];
    // Each call makes a new tag, even for an identical body, so an If-Range carrying the earlier
    // tag no longer matches and gets the whole new body.
    route.etag = "\"body-" + std::to_string(++servedBodies_) + "\"";
    route.status = 200;
    route.body = body;
    // Answer takes a route with a location for a redirect, so an earlier Redirect has to be undone
    // here.
    route.location.clear();
    route.withLength = withLength;
    route.contentType = contentType;
}

void HttpServer::Redirect(const std::string& path, const std::string& location, int status) {
    std::lock_guard<std::mutex> hold(lock_);
    Route& route = routes_[path];
    route.status = status;
    route.body = "<html>moved</html>";
    route.location = location;
    route.withLength = true;
}

void HttpServer::Fail(const std::string& path, HttpFault fault, int times) {
    std::lock_guard<std::mutex> hold(lock_);
    Route& route = routes_[path];
    route.fault = fault;
    // times counts requests: with 2, the next two are faulty and the third is answered normally.
    // Answer counts down only positive numbers but treats any nonzero one as faulty, so a negative
    // value makes the fault permanent.
    route.faultsLeft = times;
}

void HttpServer::Cut(const std::string& path, double share, int times) {
    {
        // The lock is held only for this scope because Fail takes it again, and std::mutex cannot
        // be locked twice by one thread. The share is stored before the fault is armed, so no
        // request meets the fault with an old share.
        std::lock_guard<std::mutex> hold(lock_);
        routes_[path].cutShare = share;
    }
    Fail(path, HttpFault::ShortBody, times);
}

void HttpServer::Busy(const std::string& path, int seconds, int times) {
    {
        // The same order as in Cut: the seconds are in place before the fault is armed, and the
        // lock is free again before Fail takes it.
        std::lock_guard<std::mutex> hold(lock_);
        routes_[path].retryAfterSeconds = seconds;
    }
    Fail(path, HttpFault::Busy, times);
}

void HttpServer::IgnoreRange(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    // A request with a Range then gets the whole body with status 200, as from a server that
    // cannot resume.
    routes_[path].ranges = false;
}

void HttpServer::Pace(const std::string& path, uint64_t bytesPerSecond) {
    std::lock_guard<std::mutex> hold(lock_);
    // 0 means as fast as the socket takes it. The pace holds for what goes through sendBody in
    // Answer, not for Trickle, which has its own delay.
    routes_[path].bytesPerSecond = bytesPerSecond;
}

std::string HttpServer::ETag(const std::string& path) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = routes_.find(path);
    return found != routes_.end() ? found->second.etag : std::string();
}

uint64_t HttpServer::BodyBytesSent(const std::string& path) const {
    // Covers only bytes of served bodies, not those of error or redirect pages. Except under
    // Trickle the sum is added when a transfer ends, so it lags behind one that is still running.
    std::lock_guard<std::mutex> hold(lock_);
    auto found = bodyBytes_.find(path);
    return found != bodyBytes_.end() ? found->second : 0;
}

std::vector<std::string> HttpServer::Ranges(const std::string& path) const {
    // One entry per request, "" for a request without a Range header. Answer fills this list and
    // the arrival times under one lock, so equal indexes belong to the same request.
    std::lock_guard<std::mutex> hold(lock_);
    auto found = ranges_.find(path);
    return found != ranges_.end() ? found->second : std::vector<std::string>();
}

std::vector<DWORD> HttpServer::Arrivals(const std::string& path) const {
    // The times are GetTickCount milliseconds; subtract them as DWORD, which stays right even when
    // the counter wraps between two requests.
    std::lock_guard<std::mutex> hold(lock_);
    auto found = arrivals_.find(path);
    return found != arrivals_.end() ? found->second : std::vector<DWORD>();
}

void HttpServer::CountBody(const std::string& path, uint64_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    bodyBytes_[path] += bytes;
}

int HttpServer::RequestCount(const std::string& path) const {
    // A request is recorded before it is answered, so this also counts those that end in a fault.
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(std::count(requests_.begin(), requests_.end(), path));
}

int HttpServer::AnswerCount(const std::string& path) const {
    // Reset and ShortBody never add to this. Stall and Trickle add once they have sent all they
    // will send, the others only after the client has closed or the server stops.
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(std::count(answered_.begin(), answered_.end(), path));
}

int HttpServer::ClosedCount(const std::string& path) const {
    // Only Stall and Trickle record a close, and only when it was not the server stopping that
    // ended the wait.
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(std::count(closed_.begin(), closed_.end(), path));
}

void HttpServer::CountClosed(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    closed_.push_back(path);
}

void HttpServer::CountAnswer(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    answered_.push_back(path);
}

std::vector<std::string> HttpServer::Requests() const {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
}

void HttpServer::AcceptLoop() {
    for (;;) {
        const SOCKET client = accept(listener_, nullptr, nullptr);
        if (client == INVALID_SOCKET) {
            // accept also fails once Stop has closed the listener; any failure without the flag is
            // passed over and the loop goes on.
            if (stopping_)
                return;
            continue;
        }
        std::lock_guard<std::mutex> hold(lock_);
        // A stop may have come between accept and this lock; the new connection is then closed
        // here without starting a thread.
        if (stopping_) {
            closesocket(client);
            return;
        }
        // The socket is listed before its thread exists, so the thread's own removal always finds
        // it. Finished threads stay in connectionThreads_ until Stop joins them.
        clients_.push_back(client);
        connectionThreads_.emplace_back([this, client] { HandleConnection(client); });
    }
}

void HttpServer::HandleConnection(SOCKET client) {
    u_long nonBlocking = 1;
    // Receive and SendAll rely on WSAEWOULDBLOCK to get to their waits; on a blocking socket they
    // would sit in recv or send and never look at stopping_.
    ioctlsocket(client, FIONBIO, &nonBlocking);
    std::string request;
    char buffer[4096];
    // A request may arrive in several pieces, so the end of the headers is looked for in all that
    // has been collected. The size limit ends the reading when no blank line ever comes.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const int got = Receive(client, buffer, sizeof buffer, stopping_);
        if (got <= 0)
            break;
        request.append(buffer, got);
    }
    // "GET /path HTTP/1.1"
    const size_t start = request.find(' ');
    // In "GET /a.upd HTTP/1.1" the blanks are at 3 and 10, so the path is the 6 characters from
    // index 4. The method is not looked at. Without two blanks the connection is closed
    // unanswered.
    const size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
    if (end != std::string::npos)
        Answer(client, request.substr(start + 1, end - start - 1), request);
    {
        // Removed before closesocket, because Windows may give the same handle value to a new
        // socket, which Stop would then shut down by mistake.
        std::lock_guard<std::mutex> hold(lock_);
        clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
    }
    closesocket(client);
}

void HttpServer::Answer(SOCKET client, const std::string& path, const std::string& request) {
    Route route;
    const std::string range = RequestHeader(request, "Range");
    {
        std::lock_guard<std::mutex> hold(lock_);
        requests_.push_back(path);
        ranges_[path].push_back(range);
        arrivals_[path].push_back(GetTickCount());
        auto found = routes_.find(path);
        if (found != routes_.end()) {
            // The route is copied, so the lock is not held while sending and a Serve during the
            // transfer does not change an answer under way. The copy is taken before the count
            // goes down: with one fault left it holds 1 and this request is still faulty, while
            // the stored 0 frees the next.
            route = found->second;
            if (found->second.faultsLeft > 0)
                --found->second.faultsLeft;
        }
    }
    HttpFault fault = route.faultsLeft != 0 ? route.fault : HttpFault::None;
    if (fault == HttpFault::None && route.status == 404)
        fault = HttpFault::NotFound;

    // "bytes=N-" continues a body from N when the route allows it and If-Range, if any, names
    // the body served now.
    const std::string& whole = route.body;
    int status = route.status;
    size_t from = 0;
    std::string extra = route.etag.empty() ? std::string() : "ETag: " + route.etag + "\r\n";
    const std::string ifRange = RequestHeader(request, "If-Range");
    // The "bytes=" test comes before range.back(), which must not be called on an empty string. A
    // range with an end, such as "bytes=0-99", fails the '-' test and gets the whole body.
    if (route.status == 200 && route.ranges && range.compare(0, 6, "bytes=") == 0 &&
        range.back() == '-' && (ifRange.empty() || ifRange == route.etag)) {
        // "bytes=500-" has 10 characters, so 3 are taken from index 6: "500". "bytes=-" leaves no
        // digits and is treated as an unknown form.
        const std::string digits = range.substr(6, range.size() - 7);
        const bool number = !digits.empty() && digits.find_first_not_of("0123456789") ==
                                                    std::string::npos;
        const size_t asked = number ? std::stoull(digits) : 0;
        if (!number) {
            // not a form this server knows: the whole body
        } else if (asked >= whole.size()) {
            status = 416;
            extra += "Content-Range: bytes */" + std::to_string(whole.size()) + "\r\n";
        } else {
            // Of 1000 bytes, "bytes=400-" gives "bytes 400-999/1000" and a body of 600; the last
            // position is inclusive, hence size - 1.
            status = 206;
            from = asked;
            extra += "Content-Range: bytes " + std::to_string(from) + "-" +
                     std::to_string(whole.size() - 1) + "/" + std::to_string(whole.size()) +
                     "\r\n";
        }
    }
    const std::string body = status == 416 ? std::string() : whole.substr(from);
    // Sends the first size bytes of body, so size must not exceed its length. The bytes are
    // counted even when the sending fails partway.
    const auto sendBody = [&](size_t size) {
        uint64_t done = 0;
        if (route.bytesPerSecond == 0) {
            const bool sent = SendAll(client, body.data(), size, stopping_, &done);
            CountBody(path, done);
            return sent;
        }
        const ULONGLONG start = GetTickCount64();
        bool sent = true;
        for (size_t at = 0; sent && at < size && !stopping_;) {
            const size_t piece = std::min<size_t>(size - at, 64 * 1024);
            uint64_t pieceDone = 0;
            sent = SendAll(client, body.data() + at, piece, stopping_, &pieceDone);
            done += pieceDone;
            at += piece;
            // Ahead of the pace: wait until the clock catches up with what has gone out.
            const ULONGLONG due = start + at * 1000 / route.bytesPerSecond;
            // At 1 MiB/s the first 64 KiB are due 62 ms after the start. The due time comes from
            // the start and the total sent, so an overlong Sleep is made up by the next piece
            // instead of adding up. Stop has to wait out a Sleep in progress, about a second per
            // piece at 64 KiB/s.
            const ULONGLONG now = GetTickCount64();
            if (due > now)
                Sleep(static_cast<DWORD>(due - now));
        }
        CountBody(path, done);
        return sent;
    };

    switch (fault) {
    case HttpFault::NotFound: {
        const std::string page = "<html><body>404 Not Found</body></html>";
        SendAll(client, Header(404, page.size(), true) + page, stopping_);
        // Only the sending side is closed: the client sees the end of the answer, while its own
        // close can still be received below.
        shutdown(client, SD_SEND);
        WaitForClose(client, stopping_);
        CountAnswer(path);
        break;
    }
    case HttpFault::Busy: {
        const std::string page = "<html><body>busy</body></html>";
        SendAll(client,
                Header(503, page.size(), true,
                       "Retry-After: " + std::to_string(route.retryAfterSeconds) + "\r\n") +
                    page,
                stopping_);
        shutdown(client, SD_SEND);
        WaitForClose(client, stopping_);
        CountAnswer(path);
        break;
    }
    case HttpFault::Reset: {
        linger hard = {1, 0}; // close with RST instead of FIN
        // Nothing is sent before this; the reset itself goes out when HandleConnection closes the
        // socket.
        setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
                   sizeof hard);
        break;
    }
    case HttpFault::Stall:
        // The length promises two bytes more than the body, so the client keeps waiting even when
        // the body is empty. With 1000 bytes it announces 1002, sends 500 and falls silent.
        if (SendAll(client, Header(200, body.size() + 2, true), stopping_) &&
            sendBody(body.size() / 2)) {
            // Counted before the wait, so a test can tell that the stall has begun while the
            // client is still hanging on it.
            CountAnswer(path);
            if (WaitForClose(client, stopping_))
                CountClosed(path);
        }
        break;
    case HttpFault::Trickle: {
        bool sent = SendAll(client, Header(status, body.size(), true, extra), stopping_);
        for (size_t at = 0; sent && at < body.size() && !stopping_; ++at) {
            // One byte every 400 ms: a body of 10 bytes takes 4 seconds, yet the line is never
            // silent for long, so a timeout on silence alone does not end it.
            Sleep(400);
            sent = SendAll(client, body.data() + at, 1, stopping_);
            if (sent)
                CountBody(path, 1);
        }
        if (sent) {
            CountAnswer(path);
            if (WaitForClose(client, stopping_))
                CountClosed(path);
        }
        break;
    }
    case HttpFault::ShortBody: {
        // The share applies to what this answer would carry: a resume at 400 of 1000 bytes with
        // share 0.5 sends 300 of the remaining 600.
        const size_t part = static_cast<size_t>(static_cast<double>(body.size()) * route.cutShare);
        // A 200 promises two bytes too many, so even an empty body comes up short. A 206 keeps the
        // true length, which has to agree with its Content-Range.
        SendAll(client, Header(status, body.size() + (status == 200 ? 2 : 0), true, extra),
                stopping_);
        // A share of 1 or more would cut nothing, so half is sent instead. There is no wait
        // afterwards: the connection closes at once and the client sees the body end early.
        sendBody(part < body.size() ? part : body.size() / 2);
        break;
    }
    case HttpFault::None:
        if (!route.location.empty()) {
            SendAll(client, Header(route.status, body.size(), true,
                                   "Location: " + route.location + "\r\n") +
                                body,
                    stopping_);
        } else {
            SendAll(client, Header(status, body.size(), route.withLength, extra, route.contentType),
                    stopping_);
            sendBody(body.size());
        }
        // For a route served without a length, this is what tells the client that the body is
        // complete.
        shutdown(client, SD_SEND);
        WaitForClose(client, stopping_); // let the client read everything before the socket goes
        CountAnswer(path);
        break;
    }
}

} // namespace test
