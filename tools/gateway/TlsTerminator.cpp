/*
 * Ends TLS for incoming connections and passes on what is inside. serve does the handshake and
 * reads until Classify can name the kind of connection: a web request is answered at once, and a
 * WebSocket is joined to the VNC side over a loopback socket pair, with Relay copying both ways
 * until one end closes. init has to succeed before serve, as it makes the context and the
 * listening socket that the rest uses. All reads before the answer share one deadline on a
 * non-blocking socket; the answer itself is written in blocking mode under a time-out.
 */
#include "TlsTerminator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/stat.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace gateway {

namespace {

constexpr int kHandshakeSeconds = 5;  // the handshake and the request head together
// At this size Classify is told that the head will not grow any further.
constexpr size_t kMaxHead = 8192;

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error instead of a SIGPIPE that would end the process.
bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Needs a blocking socket, as a write that would have to wait counts as failed here.
bool SslWriteAll(SSL* ssl, const char* p, size_t n) {
    while (n > 0) {
        int w = SSL_write(ssl, p, int(n));
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

void SetBlocking(int fd, bool on) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, on ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// Runs a TLS step on a non-blocking socket until it gets on or the deadline passes (then
// -1): one deadline for all reads, so a client sending a byte at a time cannot hold the
// connection for a time-out per byte.
template <typename Step>
int UntilDeadline(SSL* ssl, int fd, std::chrono::steady_clock::time_point deadline, Step step) {
    for (;;) {
        int r = step();
        if (r > 0) return r;
        int e = SSL_get_error(ssl, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return r;
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // Each wait gets only what is left: with 5 seconds in all, a step that stalls after 4.2
        // waits at most 800 ms.
        if (left <= 0) return -1;
        // Waits for the direction TLS asks for, which can be writing in the middle of a read.
        pollfd p{fd, short(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        if (::poll(&p, 1, int(left)) <= 0) return -1;
    }
}

// Holds for each single call on the socket; 0 seconds means no limit.
void SetTimeout(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

bool PrivateFile(const std::string& path, std::string& error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // Any read or write bit of the group or of others fails, while execute bits alone do not
    // matter: 0640 is refused, 0600 and 0711 pass. stat follows links, so the mode is that of the
    // file itself.
    if (st.st_mode & (S_IRWXG | S_IRWXO) & ~(S_IXGRP | S_IXOTH)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        error = path + ": bad permissions " + mode + ": others can read or change it (chmod 600 " + path + ")";
        return false;
    }
    return true;
}

// The answer says Connection: close because serve handles one request and then closes the socket.
std::string FormatResponse(const HttpRequest& req, const HttpResponse& resp) {
    std::string out =
        "HTTP/1.1 " + std::to_string(resp.status) + " " + StatusText(resp.status) + "\r\n" +
        "Content-Type: " + resp.contentType + "\r\n" + "Content-Length: " + std::to_string(resp.body.size()) + "\r\n" +
        "Cache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n"
        // Never inside another site's frame, scripts only from this server's files.
        "X-Frame-Options: DENY\r\n"
        "Content-Security-Policy: default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: blob:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
        "form-action 'self'; frame-ancestors 'none'\r\n"
        // No address leaves for another site; same-origin keeps the Origin of the log-in and
        // log-out forms, which "no-referrer" would make "null" (and the forms refused).
        "Referrer-Policy: same-origin\r\n";
    // Browsers heed this header only over TLS.
    if (req.secure) out += "Strict-Transport-Security: max-age=31536000\r\n";
    // Each entry is a whole header line without its line end.
    for (const auto& h : resp.headers) out += h + "\r\n";
    out += "\r\n";
    // An answer to HEAD still gives the length of the body it leaves out.
    if (req.method != "HEAD") out += resp.body;
    return out;
}

TlsTerminator::~TlsTerminator() {
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    if (pairListen_ >= 0) ::close(pairListen_);
}

// On failure error says why, and what was made so far is left to the destructor.
bool TlsTerminator::init(const std::string& cert, const std::string& key, std::string& error) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ == nullptr) {
        error = "no TLS context";
        return false;
    }
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    // TLS 1.2 only with forward-secret AEAD suites (1.3 has nothing else).
    SSL_CTX_set_cipher_list(ctx_, "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20:!aNULL:!SHA1:!SHA256:!SHA384");
    SSL_CTX_set_options(ctx_, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    // No TLS 1.3 session tickets: nothing resumes sessions here, and TigerVNC's viewer, handed
    // tickets in front of the security result, waits for that result for ever.
    SSL_CTX_set_num_tickets(ctx_, 0);
    struct stat st;
    // Looked at first so that a missing file gets the system's message, and only unreadable
    // contents are called not a PEM certificate.
    if (::stat(cert.c_str(), &st) != 0) {
        error = cert + ": " + std::strerror(errno);
        return false;
    }
    if (SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()) != 1) {
        error = cert + ": not a PEM certificate";
        return false;
    }
    if (!PrivateFile(key, error)) return false;
    // The check compares the key with the certificate, which therefore has to be loaded first.
    if (SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx_) != 1) {
        error = key + ": not the PEM private key of " + cert;
        return false;
    }
    if (X509* x = SSL_CTX_get0_certificate(ctx_)) {
        int days = 0, secs = 0;
        // A null start means now, so a date in the past gives negative values: 3 days and 2 hours
        // ago is -3 and -7200. Both are tested, as an hour ago leaves days at 0. A bad date only
        // warns; the gateway starts all the same.
        if (ASN1_TIME_diff(&days, &secs, nullptr, X509_get0_notAfter(x)) == 1) {
            if (days < 0 || secs < 0)
                std::fprintf(stderr,
                             "corvane-gateway: WARNING: %s expired %d days ago: browsers and VNC clients will "
                             "refuse it\n",
                             cert.c_str(), -days);
            else if (days < 14)
                std::fprintf(stderr, "corvane-gateway: WARNING: %s expires in %d days\n", cert.c_str(), days);
        }
        if (ASN1_TIME_diff(&days, &secs, nullptr, X509_get0_notBefore(x)) == 1 && (days > 0 || secs > 0))
            std::fprintf(stderr, "corvane-gateway: WARNING: %s is not valid yet\n", cert.c_str());
    }
    // No port is set, so the system picks a free one, and loopbackPair asks for it. Bound to the
    // loopback address, it cannot be reached from other machines.
    pairListen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (pairListen_ < 0 || ::bind(pairListen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(pairListen_, 16) != 0) {
        error = std::string("loopback relay: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool TlsTerminator::loopbackPair(int& ours, int& theirs, int& relayPort) {
    std::lock_guard<std::mutex> g(pairMu_);  // one connect and its accept at a time
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(pairListen_, reinterpret_cast<sockaddr*>(&a), &len);
    ours = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The connect finishes as soon as the system has queued it on the listening socket, so the
    // same thread can accept it afterwards.
    if (ours < 0 || ::connect(ours, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (ours >= 0) ::close(ours);
        return false;
    }
    theirs = ::accept4(pairListen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (theirs < 0) {
        ::close(ours);
        return false;
    }
    sockaddr_in mine{};
    len = sizeof mine;
    getsockname(ours, reinterpret_cast<sockaddr*>(&mine), &len);
    // The port of our end is what the VNC side sees as its peer's port, so the caller can tell
    // which connection this is.
    relayPort = ntohs(mine.sin_port);
    int one = 1;
    // Small messages go out at once instead of waiting to be joined with later ones.
    setsockopt(ours, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

// Null before init or when OpenSSL has no memory. The caller frees the session and closes fd
// itself, as SSL_free does not close a descriptor set this way.
SSL* TlsTerminator::newSession(int fd) {
    if (ctx_ == nullptr) return nullptr;
    SSL* ssl = SSL_new(ctx_);
    if (ssl != nullptr) SSL_set_fd(ssl, fd);
    return ssl;
}

void TlsTerminator::Relay(SSL* ssl, int fd, int ours) {
    char buf[16384];
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {ours, POLLIN, 0}};
        // Bytes already decrypted inside OpenSSL do not show up in poll, which could then wait for
        // ever with data at hand. So poll is skipped while some are pending, and the events stay 0
        // for that round.
        if (SSL_pending(ssl) == 0 && ::poll(p, 2, -1) < 0) break;
        if (SSL_pending(ssl) > 0 || (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0 || !WriteAll(ours, buf, size_t(n))) break;
        }
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::recv(ours, buf, sizeof buf, 0);
            // Hang-ups and errors also lead to a read, whose result of 0 or less ends the relay.
            if (n <= 0 || !SslWriteAll(ssl, buf, size_t(n))) break;
        }
    }
    SSL_shutdown(ssl);
}

// Takes over fd and closes it on every way out. release is called only after a WebSocket has been
// handed to vnc, before the long relay starts.
void TlsTerminator::serve(int fd, const std::string& peer, const HttpHandler& http, const VncHandoff& vnc,
                          const std::function<void()>& release) {
    SetTimeout(fd, kHandshakeSeconds);  // for the writes of the answer
    SSL* ssl = SSL_new(ctx_);
    if (ssl == nullptr) {
        ::close(fd);
        return;
    }
    SSL_set_fd(ssl, fd);
    std::string head;
    // Stays Bad with an empty head when the handshake fails, and then the connection is closed
    // without an answer.
    ConnKind kind = ConnKind::Bad;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kHandshakeSeconds);
    SetBlocking(fd, false);
    if (UntilDeadline(ssl, fd, deadline, [&] { return SSL_accept(ssl); }) == 1) {
        char buf[4096];
        for (;;) {
            int n = UntilDeadline(ssl, fd, deadline, [&] { return SSL_read(ssl, buf, sizeof buf); });
            if (n <= 0) break;
            head.append(buf, size_t(n));
            // The whole head is judged again after each read, since it can arrive in pieces. If
            // time runs out first, the kind stays NeedMore and nothing is answered.
            kind = Classify(head.data(), head.size(), head.size() >= kMaxHead);
            if (kind != ConnKind::NeedMore) break;
        }
    }
    HttpRequest req;
    HttpResponse resp;
    bool parsed = false, bodyOk = true;
    if (kind == ConnKind::Http) {
        auto end = head.find("\r\n\r\n");
        // The + 2 keeps the line end of the last header line. In a bare "GET / HTTP/1.1" the blank
        // line is found at 14, so the parser gets 16 bytes and the body starts at 18.
        parsed = ParseHttpRequest(head.substr(0, end + 2), req);
        if (parsed && BodyWanted(req, resp)) {
            // A POST's body: what came with the head, then the rest within the same time.
            std::string body = head.substr(end + 4);
            char buf[4096];
            while (body.size() < size_t(req.contentLength)) {
                int n = UntilDeadline(ssl, fd, deadline, [&] { return SSL_read(ssl, buf, sizeof buf); });
                if (n <= 0) break;
                body.append(buf, size_t(n));
            }
            if (body.size() < size_t(req.contentLength)) {
                resp.status = 408;
                resp.body = "request body not finished in time\n";
                bodyOk = false;
            }
            // Bytes beyond the stated length are dropped: with a length of 5 and 8 bytes read, the
            // first 5 count.
            req.body = body.substr(0, size_t(std::max(0LL, req.contentLength)));
        } else if (parsed && resp.status != 200) {
            // BodyWanted has already put its refusal into resp, which goes out without asking the
            // handler.
            bodyOk = false;
        }
    }
    // SslWriteAll and Relay expect a blocking socket; the time-out set at the start limits the
    // writes.
    SetBlocking(fd, true);
    if (kind == ConnKind::Http) {
        if (parsed) {
            req.secure = true;
            req.peer = peer;
            if (bodyOk) http(req, resp);
        } else {
            BadRequest(head, true, resp);
            // A failed parse may have left HEAD here, and then the explanation in the body would
            // be left out.
            req.method = "GET";
        }
        std::string out = FormatResponse(req, resp);
        SslWriteAll(ssl, out.data(), out.size());
        SSL_shutdown(ssl);
    } else if (kind == ConnKind::Bad && !head.empty()) {
        req.method = "GET";
        req.secure = true;
        BadRequest(head, head.find("\r\n\r\n") != std::string::npos, resp);
        std::string out = FormatResponse(req, resp);
        SslWriteAll(ssl, out.data(), out.size());
        SSL_shutdown(ssl);
    } else if (kind == ConnKind::WebSocket) {
        // A head that cannot be parsed is judged by this Origin and not by an empty one.
        if (!ParseHttpRequest(head.substr(0, head.find("\r\n\r\n") + 2), req)) req.origin = "?";
        req.secure = true;
        req.peer = peer;
        // The gate is asked only about an allowed Origin, and its refusal is sent just as it
        // filled it in. Without a gate the connection goes on.
        if (OriginAllowed(req) && gate_ && !gate_(req, resp)) {
            std::string out = FormatResponse(req, resp);
            SslWriteAll(ssl, out.data(), out.size());
            SSL_shutdown(ssl);
            SSL_free(ssl);
            ::close(fd);
            return;
        }
        if (!OriginAllowed(req)) {
            std::fprintf(stderr, "corvane-gateway: WebSocket from %s refused: Origin %s\n", peer.c_str(),
                         req.origin.c_str());
            resp = HttpResponse();
            resp.status = 403;
            resp.body = "not from this server's page\n";
            std::string out = FormatResponse(req, resp);
            SslWriteAll(ssl, out.data(), out.size());
            SSL_shutdown(ssl);
            SSL_free(ssl);
            ::close(fd);
            return;
        }
        int ours = -1, theirs = -1, relayPort = 0;
        // The request head was already read from the TLS side, so it is passed on first; the VNC
        // side then sees the connection from its first byte.
        if (loopbackPair(ours, theirs, relayPort) && WriteAll(ours, head.data(), head.size())) {
            // theirs belongs to the handler from here on and is not closed below.
            vnc(theirs, peer, relayPort);
            release();
            // A viewer may be quiet for as long as it likes, so the limits for the handshake and
            // the answer no longer apply.
            SetTimeout(fd, 0);
            Relay(ssl, fd, ours);
        } else if (theirs >= 0) {
            ::close(theirs);
        }
        // Closing our end tells the VNC side that the viewer has gone.
        if (ours >= 0) ::close(ours);
    }
    SSL_free(ssl);
    ::close(fd);
}

}  // namespace gateway
