// A small HTTP/1.1 server on loopback for network tests, with the faults real servers show:
// wrong status, redirect, reset connection, stalled transfer, short body.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test {

// How the server misbehaves on a request.
enum class HttpFault {
    None,
    NotFound,  // 404 with a small HTML page
    Reset,     // reads the request, then resets the connection without answering
    Stall,     // sends the headers and half the body, then sends nothing until the client leaves
    ShortBody, // announces the full length, sends part of the body (half unless Cut says) and
               // closes
    Busy,      // 503 with Retry-After (see Busy)
    Trickle,   // announces the full length, then sends the body a byte every 400 ms, fast
               // enough never to count as stalled, until the client leaves
};

// Serves GET requests on 127.0.0.1 at a port of its own, one thread per connection, every
// connection closed after one answer. Routes may be changed while it runs. Unknown paths get 404.
// Served files carry an ETag that changes whenever Serve gives the path a body, and answer a
// "Range: bytes=N-" request with 206 and the rest of the body, unless an If-Range names another
// ETag (then 200 and the whole body) or IgnoreRange was called (always the whole body).
class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Starts listening; false when no socket could be bound.
    bool Start();
    // Closes every connection (stalled ones too) and waits for the threads.
    void Stop();

    unsigned short port() const { return port_; }
    // "http://127.0.0.1:<port>" + path, path beginning with "/".
    std::wstring Url(const std::string& path) const;

    // path answers 200 with body (with Content-Length unless withLength is false, then the body
    // ends when the connection closes), of the given media type.
    void Serve(const std::string& path, const std::string& body, bool withLength = true,
               const std::string& contentType = "application/octet-stream");
    // path answers status with Location: location.
    void Redirect(const std::string& path, const std::string& location, int status = 302);
    // The first `times` requests of path (every request when times < 0) meet fault instead of
    // the route's ordinary answer.
    void Fail(const std::string& path, HttpFault fault, int times = -1);

    // The first `times` requests of path (every one when times < 0) are answered with the
    // headers and the given share of the body (of what the request asked for), then the
    // connection closes.
    void Cut(const std::string& path, double share, int times = 1);
    // The first `times` requests of path answer 503 with "Retry-After: seconds".
    void Busy(const std::string& path, int seconds, int times = 1);
    // path answers every request with its whole body, as a server without ranges does.
    void IgnoreRange(const std::string& path);
    // path's bodies go out at most this fast, in pieces of 64 KiB, as a network carries them
    // (loopback would hand a client megabytes at once).
    void Pace(const std::string& path, uint64_t bytesPerSecond);
    // The ETag path is served with now, quotes included.
    std::string ETag(const std::string& path) const;

    // Body bytes sent for path so far, all answers together.
    uint64_t BodyBytesSent(const std::string& path) const;
    // The Range header of each request for path, in arrival order ("" when it had none).
    std::vector<std::string> Ranges(const std::string& path) const;
    // When each request for path arrived (GetTickCount), in arrival order.
    std::vector<DWORD> Arrivals(const std::string& path) const;
    // Requests received for path so far.
    int RequestCount(const std::string& path) const;
    // Answers to path that the client has had whole: it has read the answer and closed the
    // connection or, for a stalled transfer, has been sent all it will get.
    int AnswerCount(const std::string& path) const;
    // Answers to path after which the client has closed the connection (a stalled transfer it
    // gave up included).
    int ClosedCount(const std::string& path) const;
    // Paths of all requests so far, in arrival order.
    std::vector<std::string> Requests() const;

private:
    struct Route {
        int status = 404;
        std::string body;
        std::string location;
        bool withLength = true;
        std::string contentType = "application/octet-stream";
        HttpFault fault = HttpFault::None;
        int faultsLeft = 0; // < 0: always
        double cutShare = 0.5;
        int retryAfterSeconds = 0;
        bool ranges = true;
        uint64_t bytesPerSecond = 0; // 0: as fast as the socket takes them
        std::string etag;
    };

    void AcceptLoop();
    void HandleConnection(SOCKET client);
    void Answer(SOCKET client, const std::string& path, const std::string& request);
    void CountBody(const std::string& path, uint64_t bytes);
    void CountAnswer(const std::string& path);
    void CountClosed(const std::string& path);

    SOCKET listener_ = INVALID_SOCKET;
    unsigned short port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;

    // Guards routes_, requests_, answered_, clients_ and connectionThreads_: the test thread changes routes
    // while connection threads read them.
    mutable std::mutex lock_;
    std::map<std::string, Route> routes_;
    std::vector<std::string> requests_;
    std::vector<std::string> answered_;
    std::vector<std::string> closed_;
    std::map<std::string, uint64_t> bodyBytes_;
    std::map<std::string, std::vector<std::string>> ranges_;
    std::map<std::string, std::vector<DWORD>> arrivals_;
    int servedBodies_ = 0;
    std::vector<SOCKET> clients_;
    std::vector<std::thread> connectionThreads_;
};

} // namespace test
