/*
 * Accepts connections and sorts them by their first bytes, so that VNC, WebSocket, HTTP and TLS
 * can share one port. run() polls the sockets bound by open() and starts a detached handle()
 * thread per connection, which peeks at the data until Classify() decides. VNC and WebSocket
 * connections are handed on with their bytes still unread, HTTP requests are answered and closed
 * here, and TLS goes to the terminator when one is set. active_ counts the connections in these
 * threads, both to limit them and to let run() wait for them at the end.
 */
#include "Listener.h"

#include "TlsTerminator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace gateway {

namespace {

// Also the size of the peek buffer in handle(): a request head that fills it without ending is
// refused.
constexpr size_t kMaxHead = 8192;
constexpr int kFirstBytesMs = 150;   // a VNC client sends nothing before the greeting
constexpr int kRequestMs = 5000;     // a whole HTTP request head
constexpr int kMaxActive = 64;       // connections being sorted or answered at once
constexpr int kMaxDelayMs = 60000;

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Compares only as many bytes as there are, so a beginning such as "GE" matches "GET ". Zero bytes
// would match everything; Classify() deals with that case first.
bool StartsWith(const char* data, size_t n, const char* word) {
    size_t w = std::strlen(word);
    return std::memcmp(data, word, std::min(n, w)) == 0;
}

void SendAll(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // has gone into an error return instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += size_t(n);
    }
}

std::string PeerText(const sockaddr_storage& ss) {
    char buf[INET6_ADDRSTRLEN] = "";
    if (ss.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(ss).sin_addr, buf, sizeof buf);
    else if (ss.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(ss).sin6_addr, buf, sizeof buf);
    return buf;
}

const char* ContentType(const std::string& path) {
    auto dot = path.rfind('.');
    // Takes what follows the last dot of the whole path, so "/a.b/c" yields "b/c" and falls
    // through to the default type.
    std::string ext = dot == std::string::npos ? "" : Lower(path.substr(dot + 1));
    if (ext == "html") return "text/html; charset=utf-8";
    if (ext == "js" || ext == "mjs") return "application/javascript";
    if (ext == "css") return "text/css";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "ico") return "image/x-icon";
    if (ext == "json") return "application/json";
    if (ext == "ttf") return "font/ttf";
    if (ext == "woff") return "font/woff";
    if (ext == "woff2") return "font/woff2";
    if (ext == "ogg" || ext == "oga") return "audio/ogg";
    if (ext == "mp3") return "audio/mpeg";
    return "application/octet-stream";
}

}  // namespace

ConnKind Classify(const char* data, size_t n, bool final) {
    // Silence counts as a VNC client only once the wait is over, since that side expects the
    // server to speak first.
    if (n == 0) return final ? ConnKind::Rfb : ConnKind::NeedMore;
    // 0x16 is the record type of a TLS handshake, so a single byte settles it.
    if (static_cast<unsigned char>(data[0]) == 0x16) return ConnKind::Tls;
    bool get = StartsWith(data, n, "GET "), head = StartsWith(data, n, "HEAD ");
    if (!get && !head) return ConnKind::Bad;
    if (n < 5 && !final) return ConnKind::NeedMore;
    std::string text(data, n);
    auto end = text.find("\r\n\r\n");
    // Without the empty line the head is incomplete: wait, unless time or buffer space has run
    // out.
    if (end == std::string::npos) return final || n >= kMaxHead ? ConnKind::Bad : ConnKind::NeedMore;
    HttpRequest req;
    // end + 2 keeps the line break of the last header and drops the empty line.
    if (!ParseHttpRequest(text.substr(0, end + 2), req)) return ConnKind::Bad;
    std::istringstream lines(text.substr(0, end + 2));
    std::string line;
    bool upgrade = false;
    while (std::getline(lines, line)) {
        std::string l = Lower(line);
        if (l.rfind("upgrade:", 0) == 0 && l.find("websocket") != std::string::npos) upgrade = true;
    }
    // An upgrade counts only with GET; a HEAD request carrying the same header is answered as
    // plain HTTP.
    return upgrade && get ? ConnKind::WebSocket : ConnKind::Http;
}

// "GET /a?b=1 HTTP/1.1" gives method GET, path "/a" and query "b=1". Nothing is percent-decoded.
// On false, out may already be partly filled.
bool ParseHttpRequest(const std::string& head, HttpRequest& out) {
    auto eol = head.find("\r\n");
    if (eol == std::string::npos) return false;
    std::string first = head.substr(0, eol);
    auto sp1 = first.find(' ');
    // Splitting at the first and last space keeps a target that contains spaces in one piece.
    auto sp2 = first.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) return false;
    std::string version = first.substr(sp2 + 1);
    if (version.rfind("HTTP/1.", 0) != 0) return false;
    out.method = first.substr(0, sp1);
    std::string target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    if (target.empty() || target[0] != '/') return false;
    auto q = target.find('?');
    out.path = target.substr(0, q);
    out.query = q == std::string::npos ? "" : target.substr(q + 1);
    size_t pos = eol + 2;
    while (pos < head.size()) {
        auto e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        pos = e + 2;
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = Lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        // With nothing but blanks the search gives npos, and erase() then empties the value.
        // Trailing blanks stay.
        value.erase(0, value.find_first_not_of(" \t"));
        // When a header is repeated, the last one wins.
        if (name == "authorization") out.authorization = value;
        if (name == "host") out.host = value;
    }
    return true;
}

bool ServeFile(const std::string& root, const std::string& path, HttpResponse& out) {
    // Only plain names: no "..", no hidden files, no encoded bytes.
    if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos ||
        path.find("/.") != std::string::npos || path.find('%') != std::string::npos ||
        path.find('\\') != std::string::npos || path.find('\0') != std::string::npos)
        return false;
    std::string file = root + path;
    struct stat st;
    // Directories and devices are turned down, and the size limit of 64 MiB bounds the memory
    // used, as the whole file is read into the body.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (64 << 20)) return false;
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::ostringstream body;
    body << in.rdbuf();
    out.status = 200;
    out.contentType = ContentType(path);
    out.body = body.str();
    return true;
}

std::string StatusText(int status) {
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

bool ParseListenAddress(const std::string& text, ListenAddress& out) {
    std::string host, port;
    if (!text.empty() && text[0] == '[') {
        auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        auto colon = text.rfind(':');
        if (colon == std::string::npos) return false;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string::npos) return false;  // a bare IPv6 address needs brackets
    }
    // At most five digits and nothing else, so stoi() can neither throw nor overflow; 99999 gets
    // through here and fails the range check.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    int p = std::stoi(port);
    if (p > 65535) return false;
    out.host = host.empty() ? "0.0.0.0" : host;
    out.port = p;
    return true;
}

bool IsLoopback(const std::string& host) {
    if (host == "localhost" || host == "::1") return true;
    in_addr a;
    if (inet_pton(AF_INET, host.c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) == 127;
    return false;
}

Listener::Listener(VncHandler vnc, HttpHandler http, DelayFor delay)
    : vnc_(std::move(vnc)), http_(std::move(http)), delay_(std::move(delay)) {}

Listener::~Listener() { close(); }

// Binds each address the name resolves to and skips those that fail; one working socket is enough
// for success.
bool Listener::open(const ListenAddress& addr, std::string& error) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    int port = addr.port;
    std::string portText = std::to_string(port);
    int rc = getaddrinfo(addr.host.c_str(), portText.c_str(), &hints, &res);
    if (rc != 0) {
        error = addr.host + ": " + gai_strerror(rc);
        return false;
    }
    for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Keeps the IPv6 socket from claiming IPv4 too, which would make the IPv4 bind on the same
        // port fail.
        if (ai->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        // Every address of the name shares the port the first one got.
        if (port_ != 0) {
            if (ai->ai_family == AF_INET) reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_port = htons(uint16_t(port_));
            if (ai->ai_family == AF_INET6)
                reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_port = htons(uint16_t(port_));
        }
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 64) != 0) {
            error = addr.host + ":" + std::to_string(port_ ? port_ : port) + ": " + std::strerror(errno);
            ::close(fd);
            continue;
        }
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        // Asks for the real port, which for port 0 is known only after bind().
        getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
        port_ = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(ss).sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in&>(ss).sin_port);
        fds_.push_back(fd);
    }
    freeaddrinfo(res);
    if (fds_.empty()) return false;
    // Drops the message of an address that was skipped, since another one is bound.
    error.clear();
    return true;
}

void Listener::close() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
}

// The 200 ms poll bounds how long a stop goes unnoticed. stop is kept by pointer for the handler
// threads, so it must outlive them. The closing wait lasts at most about 200 x 50 ms = 10 seconds.
void Listener::run(const std::atomic<bool>& stop) {
    stop_ = &stop;
    std::vector<pollfd> p;
    for (int fd : fds_) p.push_back(pollfd{fd, POLLIN, 0});
    while (!stop.load()) {
        if (::poll(p.data(), p.size(), 200) <= 0) continue;
        for (auto& e : p) {
            if (!(e.revents & POLLIN)) continue;
            sockaddr_storage ss{};
            socklen_t len = sizeof ss;
            int fd = ::accept4(e.fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Above the limit a connection is closed unread, so a flood cannot start threads
            // without bound.
            if (active_.load() >= kMaxActive) {
                ::close(fd);
                continue;
            }
            // Counted before the thread starts, so the limit and the closing wait cannot miss it.
            active_++;
            std::thread(&Listener::handle, this, fd, PeerText(ss)).detach();
        }
    }
    // Sorting threads finish within their time-outs; wait for them before the owner goes.
    for (int i = 0; i < 200 && active_.load() > 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Waits what failed authentications from peer ask for; false when stopping meanwhile.
bool Listener::waitDelay(const std::string& peer) {
    // Sleeps in steps of 50 ms to notice a stop early: 120 ms becomes two steps, and anything
    // below 50 none.
    int wait = std::min(delay_ ? delay_(peer) : 0, kMaxDelayMs);
    for (int i = 0; i < wait / 50 && !(stop_ && stop_->load()); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return !(stop_ && stop_->load());
}

void Listener::handle(int fd, std::string peer) {
    char buf[kMaxHead];
    size_t n = 0;
    auto start = std::chrono::steady_clock::now();
    ConnKind kind = ConnKind::NeedMore;
    while (kind == ConnKind::NeedMore) {
        int waited = int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        // Both limits run from the start of the thread: 150 ms while nothing has come, 5000 ms in
        // total once something has. Sending byte by byte does not extend them.
        int limit = n == 0 ? kFirstBytesMs : kRequestMs;
        pollfd p{fd, POLLIN, 0};
        int r = waited >= limit ? 0 : ::poll(&p, 1, limit - waited);
        if (r <= 0) {
            kind = Classify(buf, n, true);
            break;
        }
        // Peek only: LibVNCServer reads the upgrade request again itself.
        ssize_t got = ::recv(fd, buf, sizeof buf, MSG_PEEK);
        if (got <= 0) {
            kind = ConnKind::Bad;
            break;
        }
        // Peeked bytes stay in the socket, so poll() returns at once for them; the short sleep
        // stops this loop from spinning.
        if (size_t(got) == n) {  // nothing new yet
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        n = size_t(got);
        // A full buffer can show nothing more, so the decision is forced.
        kind = Classify(buf, n, n >= sizeof buf);
    }
    if (kind == ConnKind::Tls && tls_ != nullptr) {
        bool released = false;
        // Can be called during serve() and is called again after it; the flag makes active_ drop
        // just once. It refers to locals of this call, so it must not run after serve() has
        // returned.
        auto release = [&] {
            if (!released) active_--;
            released = true;
        };
        tls_->serve(
            fd, peer, http_,
            [&](int relayFd, const std::string& who, int relayPort) {
                if (!waitDelay(who)) {
                    ::close(relayFd);
                    return;
                }
                // The alias is given before the VNC handler starts, so the relay port is tied to
                // the real peer by then.
                if (alias_) alias_(relayPort, who);
                vnc_(relayFd, who);
            },
            release);
        release();
        return;
    }
    // TLS arrives here only when no terminator is set. The handler takes over the descriptor,
    // which is closed here only if the wait was cut short by a stop.
    if (kind == ConnKind::Rfb || kind == ConnKind::WebSocket || kind == ConnKind::Tls) {
        if (waitDelay(peer)) {
            vnc_(fd, peer);
        } else {
            ::close(fd);
        }
        active_--;
        return;
    }
    if (kind == ConnKind::Http) {
        // The head is complete; take it off the socket (a body is never expected).
        std::string text(buf, n);
        auto end = text.find("\r\n\r\n");
        std::string head = text.substr(0, end + 2);
        // Reads exactly the head with its empty line, end + 4 bytes. Closing a socket with unread
        // data can reset the connection and cost the client the response.
        ssize_t drop = ::recv(fd, buf, end + 4, 0);
        (void)drop;
        HttpRequest req;
        HttpResponse resp;
        if (!ParseHttpRequest(head, req)) {
            resp.status = 400;
            resp.body = "bad request\n";
        } else {
            http_(req, resp);
        }
        SendAll(fd, FormatResponse(req, resp));
        ::shutdown(fd, SHUT_WR);
    }
    ::close(fd);
    active_--;
}

}  // namespace gateway
