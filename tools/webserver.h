#pragma once

// monitor's one HTTP server, on civetweb: read-only (GET and HEAD; every other method is
// answered 405), plain HTTP, its answers made by a route function. Each client has a worker
// thread while its request is read and answered, so the pool is sized for many idle or slow
// clients at once, and a client that sends its request slower than the timeout is dropped.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

struct HttpReply {
    int status = 200;
    std::string contentType;
    std::string body;
    // Sent gzip-compressed to a client that takes it: a page read once, /metrics (as the
    // exposer did); not the tiles that every wall polls.
    bool compress = false;
};

// The answer to a GET of `path` (as sent, still %-encoded, without the query).
using HttpRoute = std::function<HttpReply(const std::string &path)>;

class WebServer
{
public:
    // Clients served at once; a further one waits in the queue until a worker is free.
    static constexpr int kWorkers = 96;
    // The longest a client may take to send its request (and to take the answer): idle, slow or
    // half-open clients let go of their workers within a fraction of a scrape's timeout.
    static constexpr std::chrono::milliseconds kRequestTimeout{500};
    // Request line and headers together: more is answered 400 (civetweb's own answer).
    static constexpr int kMaxRequestBytes = 8192;

    // Listens on `address` (an IPv4 "HOST:PORT"); null, with the system's reason in `error`, when
    // it cannot be had.
    static std::unique_ptr<WebServer> Start(const std::string &address, HttpRoute route,
                                            std::string &error);
    ~WebServer();
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;

private:
    explicit WebServer(HttpRoute route) : m_route(std::move(route)) {}
    static int handle(struct mg_connection *conn);

    HttpRoute m_route;
    std::string m_address;
    struct mg_context *m_context = nullptr;
};
