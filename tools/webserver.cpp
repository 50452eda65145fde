/*
 * Serves GET and HEAD over HTTP by handing each accepted path to a route function and writing its
 * reply as one complete response. Starting first tries the address on a throwaway socket, to get a
 * readable reason for a refusal, then launches civetweb with the server object as its user data.
 * Civetweb's worker threads call the request handler, which finds the route through that pointer,
 * so the route can run on several threads at once. Destruction stops civetweb before the route and
 * the address go away.
 */
#include "webserver.h"

#include <civetweb.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

// Whether `address` can be listened on, as civetweb will; the system's reason if not (civetweb's
// own failure does not say why).
bool CanListen(const std::string &address, std::string &error)
{
    const std::size_t colon = address.rfind(':');
    const std::string host = address.substr(0, colon);
    const int port = std::stoi(address.substr(colon + 1));
    // "[::1]:80" leaves the host "[::1]", which gets its own message here instead of the general
    // one below.
    if (host.size() > 2 && host.front() == '[') {
        error = "the web server takes IPv4 addresses only";
        return false;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) {
        error = "'" + host + "' is not an IPv4 address (names are not looked up)";
        return false;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // As civetweb does, so that a port in TIME_WAIT from a previous run is no refusal.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The && stops at the first call that fails, so errno belongs to that call.
    const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd, 1) == 0;
    if (!ok)
        error = std::strerror(errno);
    // Closed only after errno has been read, as close may change it, and before civetweb binds the
    // same port itself.
    close(fd);
    return ok;
}

const char *StatusText(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

// Every answer, whatever it holds: nothing from another origin, no framing, no guessing of types.
constexpr const char *kSecurityHeaders =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
    "img-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Cache-Control: no-store\r\n";

// `text` in gzip's format; "" if zlib failed.
std::string Gzipped(const std::string &text)
{
    // Zeroed allocator fields make zlib use its own allocators. Adding 16 to the window bits of 15
    // selects a gzip wrapper instead of zlib's.
    z_stream z{};
    // The fastest level: these texts repeat themselves, and it costs the boards least.
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // Room for the worst case, so that a single deflate call with Z_FINISH can complete the
    // stream.
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const bool done = deflate(&z, Z_FINISH) == Z_STREAM_END;
    // Cuts the worst-case buffer down to the bytes really written.
    out.resize(z.total_out);
    deflateEnd(&z);
    return done ? out : std::string();
}

bool TakesGzip(const mg_connection *conn)
{
    const char *accepted = mg_get_header(conn, "Accept-Encoding");
    return accepted && std::strstr(accepted, "gzip") != nullptr;
}

// With `withBody` false, as for HEAD, Content-Length still gives the size that GET would have
// sent.
void Send(mg_connection *conn, const HttpReply &reply, bool withBody, bool allow)
{
    std::string zipped;
    if (reply.compress && TakesGzip(conn))
        zipped = Gzipped(reply.body);
    // Empty means that compression was not wanted, not accepted or failed; in each case the plain
    // body goes out.
    const std::string &body = zipped.empty() ? reply.body : zipped;
    // Vary depends on the reply, not on this client: a compressible page sent plain still carries
    // it, so that a cache keeps the two forms apart.
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + StatusText(reply.status) +
                       "\r\nContent-Type: " + reply.contentType +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
                       (zipped.empty() ? "" : "Content-Encoding: gzip\r\n") +
                       (reply.compress ? "Vary: Accept-Encoding\r\n" : "") + kSecurityHeaders +
                       (allow ? "Allow: GET, HEAD\r\n" : "") + "Connection: close\r\n\r\n";
    if (withBody)
        head += body;
    mg_write(conn, head.data(), head.size());
}

} // namespace

int WebServer::handle(mg_connection *conn)
{
    const mg_request_info *info = mg_get_request_info(conn);
    // The callback is static, so the server comes from the user data set in Start.
    auto *self = static_cast<WebServer *>(info->user_data);
    const std::string method = info->request_method ? info->request_method : "";
    // A missing method has become "" and ends here as well.
    if (method != "GET" && method != "HEAD") {
        Send(conn, {405, "text/plain; charset=utf-8", "Only GET and HEAD are served here.\n"}, true,
             true);
        return 405;
    }
    // The path as sent, %-escapes and all: the route decodes what it takes, strictly.
    std::string path = info->local_uri_raw ? info->local_uri_raw : "";
    if (path.empty() || path.front() != '/') {
        Send(conn, {400, "text/plain; charset=utf-8", "Bad request.\n"}, method == "GET", false);
        return 400;
    }
    HttpReply reply;
    // A standard exception from the route becomes a 503 here instead of travelling on into
    // civetweb.
    try {
        reply = self->m_route(path);
    } catch (const std::exception &) {
        reply = {503, "text/plain; charset=utf-8", "Not available now.\n"};
    }
    Send(conn, reply, method == "GET", false);
    // A nonzero result tells civetweb that the request has been answered; 0 would make it go on to
    // handle the request itself, so a route must not return status 0.
    return reply.status;
}

std::unique_ptr<WebServer> WebServer::Start(const std::string &address, HttpRoute route,
                                            std::string &error)
{
    if (!CanListen(address, error))
        return nullptr;
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<WebServer> server(new WebServer(std::move(route)));
    server->m_address = address;
    // Named strings, because the option list holds bare pointers that must stay valid through
    // mg_start2.
    const std::string workers = std::to_string(kWorkers);
    const std::string timeout = std::to_string(kRequestTimeout.count());
    const std::string requestBytes = std::to_string(kMaxRequestBytes);
    const char *options[] = {"listening_ports",
                             address.c_str(),
                             "num_threads",
                             workers.c_str(),
                             "request_timeout_ms",
                             timeout.c_str(),
                             "max_request_size",
                             requestBytes.c_str(),
                             "enable_keep_alive",
                             "no",
                             nullptr};
    mg_callbacks callbacks{};
    callbacks.begin_request = &WebServer::handle;
    // civetweb's own messages (a client that went away) are no concern of monitor's output.
    callbacks.log_message = [](const mg_connection *, const char *) { return 1; };
    // Starts empty, so that a first character after the call shows that civetweb gave a reason.
    char text[256] = "";
    mg_error_data failure{};
    failure.text = text;
    failure.text_buffer_size = sizeof text;
    mg_init_data init{};
    init.callbacks = &callbacks;
    // The address of the heap object, which stays the same when the unique_ptr is returned. The
    // route is already in place, as requests may arrive before Start returns.
    init.user_data = server.get();
    init.configuration_options = options;
    server->m_context = mg_start2(&init, &failure);
    if (!server->m_context) {
        error = text[0] ? text : "the web server did not start";
        // The destructor runs here with a null context and has nothing to stop.
        return nullptr;
    }
    return server;
}

WebServer::~WebServer()
{
    if (!m_context)
        return;
    // civetweb's stop waits for its listening thread to wake by itself, a second or two later:
    // connections of our own meanwhile wake it at once, so that the monitor ends at once.
    constexpr std::chrono::milliseconds kWakeEvery{20};
    // Written by this thread and read by the waker, hence atomic.
    std::atomic<bool> stopped{false};
    std::thread waker([&] {
        const std::size_t colon = m_address.rfind(':');
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(std::stoi(m_address.substr(colon + 1))));
        if (inet_pton(AF_INET, m_address.substr(0, colon).c_str(), &a.sin_addr) != 1 ||
            a.sin_addr.s_addr == INADDR_ANY)
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        while (!stopped) {
            // The connection carries no request and its result is ignored: a failed attempt is
            // simply followed by another 20 ms later.
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd >= 0) {
                (void)!connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
                close(fd);
            }
            std::this_thread::sleep_for(kWakeEvery);
        }
    });
    // Blocks until civetweb's threads have ended, so the waker must keep running until it returns.
    mg_stop(m_context);
    stopped = true;
    // The waker uses this object and local variables by reference, and destroying a thread that
    // was not joined would end the process.
    waker.join();
}
