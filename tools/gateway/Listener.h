#pragma once
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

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
    bool secure = false;        // arrived over TLS
};
// Parses an HTTP/1.x request head (up to the empty line); false when malformed.
bool ParseHttpRequest(const std::string& head, HttpRequest& out);

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain";
    std::string body;
    std::vector<std::string> headers;  // extra "Name: value" lines
};

// Static files under root (the noVNC application); false when the path is not there or
// leaves root.
bool ServeFile(const std::string& root, const std::string& path, HttpResponse& out);

std::string StatusText(int status);

// Address to listen on: "HOST:PORT", "[V6]:PORT" or ":PORT".
struct ListenAddress {
    std::string host = "127.0.0.1";
    int port = 5910;
};
bool ParseListenAddress(const std::string& text, ListenAddress& out);
bool IsLoopback(const std::string& host);

// Accepts connections on one address and hands each to a short-lived thread that sorts
// it: VNC and WebSocket connections go to `vnc`, HTTP requests to `http`.
class TlsTerminator;

class Listener {
public:
    using VncHandler = std::function<void(int fd, const std::string& peer)>;
    using HttpHandler = std::function<void(const HttpRequest& req, HttpResponse& resp)>;
    // Waited before a VNC connection from the address is served (failed authentications).
    using DelayFor = std::function<int(const std::string& peer)>;

    Listener(VncHandler vnc, HttpHandler http, DelayFor delay);
    // Connections that begin with a TLS hello are ended there (https and wss); without it
    // they go to `vnc` as they are. Set before run().
    using AliasFor = std::function<void(int relayPort, const std::string& peer)>;
    void setTls(TlsTerminator* tls, AliasFor alias) {
        tls_ = tls;
        alias_ = std::move(alias);
    }
    ~Listener();
    // Binds and listens; the bound port (for port 0) is in port().
    bool open(const ListenAddress& addr, std::string& error);
    int port() const { return port_; }
    void run(const std::atomic<bool>& stop);
    void close();

private:
    void handle(int fd, std::string peer);
    bool waitDelay(const std::string& peer);

    VncHandler vnc_;
    HttpHandler http_;
    DelayFor delay_;
    TlsTerminator* tls_ = nullptr;
    AliasFor alias_;
    std::vector<int> fds_;
    int port_ = 0;
    std::atomic<int> active_{0};
    const std::atomic<bool>* stop_ = nullptr;
};

}  // namespace gateway
