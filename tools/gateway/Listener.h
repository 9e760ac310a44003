#pragma once
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "MaskedSecret.h"

namespace gateway {

// What a new connection is, from its first bytes.
enum class ConnKind {
    NeedMore,   // a prefix of a request: wait for more
    Rfb,        // nothing sent yet: a VNC client waiting for the server's greeting
    WebSocket,  // an HTTP upgrade to a WebSocket: LibVNCServer takes it
    Http,       // a plain HTTP request: the page and its files
    Tls,        // a TLS client hello
    Bad,        // anything else
};

// `data` holds the first n bytes; `final` says no more will come (time-out or end).
ConnKind Classify(const char* data, size_t n, bool final);

// One HTTP request line and the headers the server cares about.
struct HttpRequest {
    std::string method, path, query;
    std::string host;           // the Host header's value
    std::string authorization;  // the Authorization header's value
    std::string origin;         // the Origin header's value
    std::string cookie;         // the Cookie header's value
    std::string contentType;    // of a POST's body
    long long contentLength = -1;
    std::string body;      // a POST's body (at most kMaxBody bytes)
    std::string person;    // X-Corvane-Person, from a rack's front
    bool upgrade = false;  // asks for a WebSocket
    bool secure = false;   // arrived over TLS
    std::string peer;      // the client's address
};
// The longest body taken (a log-in form).
constexpr size_t kMaxBody = 4096;
// Parses an HTTP/1.x request head (up to the empty line); false when malformed.
bool ParseHttpRequest(const std::string& head, HttpRequest& out);

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain";
    std::string body;
    std::vector<std::string> headers;  // extra "Name: value" lines
};
// Whether req has a body still to read (a POST with 0 < Content-Length <= kMaxBody); else
// resp's status says what is wrong with it (411, 413, 400), or stays 200 when there is none.
bool BodyWanted(const HttpRequest& req, HttpResponse& resp);

// Static files under root (the noVNC application); false when the path is not there or
// leaves root.
bool ServeFile(const std::string& root, const std::string& path, HttpResponse& out);

std::string StatusText(int status);
// The answer to a request that is not one we serve: 405, 408, 431 or 400.
void BadRequest(const std::string& text, bool headComplete, HttpResponse& resp);

// A WebSocket upgrade from a page of this server only: its Origin, when a browser sends
// one, names the scheme and host the request went to.
bool OriginAllowed(const HttpRequest& req);

class AuthThrottle;
// Basic authentication with `password` (any user name), guesses counted by `throttle`
// under `account`. False with resp's status set: 401 without or with wrong credentials,
// 429 while the address must wait.
bool CheckBasic(const HttpRequest& req, const MaskedSecret& password, AuthThrottle& throttle,
                const std::string& account, HttpResponse& resp);

// Address to listen on: "HOST:PORT", "[V6]:PORT" or ":PORT".
struct ListenAddress {
    std::string host = "127.0.0.1";
    int port = 5910;
};
bool ParseListenAddress(const std::string& text, ListenAddress& out);
bool IsLoopback(const std::string& host);

// Accepts connections on one address and hands each to a thread of its own that sorts
// it: VNC and WebSocket connections go to `vnc`, HTTP requests to `http`. Places are
// bounded: kPerAddress connections being sorted or logging in per client address,
// kMaxActive in all, of which the last kReserved only for addresses holding none.
class TlsTerminator;

// What a port serves. Shared sorts a connection by its first bytes, and one that stays
// silent is a VNC client; a browser's socket opened ahead of its request is silent too,
// so the web gets a port of its own by default.
enum class PortMode { Shared, Vnc, Web };

class Listener {
public:
    using VncHandler = std::function<void(int fd, const std::string& peer, ConnKind kind, int relayPort)>;
    using HttpHandler = std::function<void(const HttpRequest& req, HttpResponse& resp)>;
    static constexpr int kMaxActive = 128;
    static constexpr int kReserved = 32;
    static constexpr int kPerAddress = 8;

    Listener(VncHandler vnc, HttpHandler http, PortMode mode = PortMode::Shared);
    // Connections that begin with a TLS hello are ended there (https and wss). Set before run().
    void setTls(TlsTerminator* tls) { tls_ = tls; }
    // Asked before a WebSocket upgrade goes on (the log-in's cookie, on the connection's
    // thread just before the handler): false refuses it with resp. Set before run().
    using WebSocketGate = std::function<bool(HttpRequest& req, HttpResponse& resp)>;
    void setWebSocketGate(WebSocketGate g) { gate_ = std::move(g); }
    // Takes a place for a connection from peer; false when there is none for it.
    bool admit(const std::string& peer);
    void release(const std::string& peer);
    ~Listener();
    // Binds and listens; the bound port (for port 0) is in port().
    bool open(const ListenAddress& addr, std::string& error);
    int port() const { return port_; }
    void run(const std::atomic<bool>& stop);
    void close();

private:
    void handle(int fd, std::string peer);
    int acceptOne(int listenFd, std::string& peer);

    VncHandler vnc_;
    HttpHandler http_;
    PortMode mode_;
    TlsTerminator* tls_ = nullptr;
    WebSocketGate gate_;
    std::vector<int> fds_;
    int port_ = 0;
    int spare_ = -1;  // given up to accept (and refuse) a connection at the descriptor limit
    std::mutex placesMu_;
    std::map<std::string, int> places_;
    std::atomic<int> active_{0};
};

}  // namespace gateway
