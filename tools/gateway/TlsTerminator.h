#pragma once
#include <functional>
#include <mutex>
#include <string>

#include "Listener.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace gateway {

// TLS for browsers: https for the page and wss for the console on the gateway's port. The
// TLS is ended here; a WebSocket goes on to LibVNCServer unencrypted over a loopback TCP
// pair, whose LibVNCServer end is handed over with the client's real address.
class TlsTerminator {
public:
    using VncHandoff = std::function<void(int fd, const std::string& peer, int relayPort)>;
    using HttpHandler = std::function<void(const HttpRequest& req, HttpResponse& resp)>;

    ~TlsTerminator();
    bool init(const std::string& certFile, const std::string& keyFile, std::string& error);
    // On the connection's thread, for a connection that began with a TLS hello: the
    // handshake and the request head within kRequestMs; then an HTTP answer, or a relay
    // for a WebSocket that lasts as long as the connection (release() is called when the
    // relay starts, so it no longer counts as a connection being sorted).
    void serve(int fd, const std::string& peer, const HttpHandler& http, const VncHandoff& vnc,
               const std::function<void()>& release);

    // Asked before a WebSocket goes on (the log-in's cookie): false refuses it with resp.
    // Set before connections come.
    void setWebSocketGate(std::function<bool(HttpRequest&, HttpResponse&)> g) { gate_ = std::move(g); }
    // A TLS session on fd for another protocol's use (VeNCrypt); nullptr without a context.
    SSL* newSession(int fd);
    // Copies between a TLS session on fd and the plain socket until either ends.
    static void Relay(SSL* ssl, int fd, int plain);

private:
    bool loopbackPair(int& ours, int& theirs, int& relayPort);

    SSL_CTX* ctx_ = nullptr;
    std::function<bool(HttpRequest&, HttpResponse&)> gate_;
    std::mutex pairMu_;
    int pairListen_ = -1;
};

// A file that holds a secret: ours, and nobody else may read or change it.
bool PrivateFile(const std::string& path, std::string& error);

// The bytes of an HTTP answer: status line, headers, and the body unless it is for HEAD.
std::string FormatResponse(const HttpRequest& req, const HttpResponse& resp);

}  // namespace gateway
