#include "Listener.h"

#include "AuthThrottle.h"
#include "TlsTerminator.h"

#include <openssl/crypto.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <system_error>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace gateway {

namespace {

constexpr size_t kMaxHead = 8192;
constexpr int kFirstBytesMs = 150;   // a VNC client sends nothing before the greeting
constexpr int kRequestMs = 5000;     // a whole HTTP request head
constexpr int kWebSilentMs = 10000;  // a browser's socket opened ahead of its request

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

void SetSendTimeout(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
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
    if (n == 0) return final ? ConnKind::Rfb : ConnKind::NeedMore;
    if (static_cast<unsigned char>(data[0]) == 0x16) return ConnKind::Tls;
    bool get = StartsWith(data, n, "GET "), head = StartsWith(data, n, "HEAD "), post = StartsWith(data, n, "POST ");
    if (!get && !head && !post) return ConnKind::Bad;
    if (n < 5 && !final) return ConnKind::NeedMore;
    std::string text(data, n);
    auto end = text.find("\r\n\r\n");
    if (end == std::string::npos) return final || n >= kMaxHead ? ConnKind::Bad : ConnKind::NeedMore;
    HttpRequest req;
    if (!ParseHttpRequest(text.substr(0, end + 2), req)) return ConnKind::Bad;
    std::istringstream lines(text.substr(0, end + 2));
    std::string line;
    bool upgrade = false;
    while (std::getline(lines, line)) {
        std::string l = Lower(line);
        if (l.rfind("upgrade:", 0) == 0 && l.find("websocket") != std::string::npos) upgrade = true;
    }
    return upgrade && get ? ConnKind::WebSocket : ConnKind::Http;
}

bool ParseHttpRequest(const std::string& head, HttpRequest& out) {
    auto eol = head.find("\r\n");
    if (eol == std::string::npos) return false;
    std::string first = head.substr(0, eol);
    auto sp1 = first.find(' ');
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
        value.erase(0, value.find_first_not_of(" \t"));
        if (name == "authorization") out.authorization = value;
        if (name == "host") out.host = value;
        if (name == "origin") out.origin = value;
        if (name == "cookie") out.cookie = out.cookie.empty() ? value : out.cookie + "; " + value;
        if (name == "content-type") out.contentType = value;
        if (name == "x-corvane-person") out.person = value;
        if (name == "upgrade" && Lower(value).find("websocket") != std::string::npos) out.upgrade = true;
        if (name == "content-length") {
            // Digits only, and a second differing length makes the request bad.
            if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos)
                return false;
            long long v = std::stoll(value);
            if (out.contentLength >= 0 && out.contentLength != v) return false;
            out.contentLength = v;
        }
        if (name == "transfer-encoding") return false;  // no chunked bodies
    }
    return true;
}

bool OriginAllowed(const HttpRequest& req) {
    if (req.origin.empty()) return true;  // not a browser: nothing to forge a page with
    std::string want = std::string(req.secure ? "https://" : "http://") + Lower(req.host);
    return Lower(req.origin) == want;
}

namespace {

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard base64 text to bytes; stops at the first character outside the alphabet.
std::string FromBase64(const std::string& in) {
    std::string out;
    uint32_t v = 0;
    int bits = 0;
    for (char ch : in) {
        const char* p = ch != '\0' ? std::strchr(kBase64, ch) : nullptr;
        if (p == nullptr) break;
        v = v << 6 | uint32_t(p - kBase64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((v >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace

bool CheckBasic(const HttpRequest& req, const MaskedSecret& password, AuthThrottle& throttle,
                const std::string& account, HttpResponse& resp) {
    const std::string prefix = "Basic ";
    resp.status = 401;
    if (req.authorization.compare(0, prefix.size(), prefix) != 0) return false;
    auto wait = throttle.begin(req.peer, account);
    if (wait.count() > 0) {
        resp.status = 429;
        resp.headers.push_back("Retry-After: " + std::to_string((wait.count() + 999) / 1000));
        resp.body = "too many failed log-ins from this address\n";
        return false;
    }
    std::string dec = FromBase64(req.authorization.substr(prefix.size()));
    auto colon = dec.find(':');
    bool ok = false;
    if (colon != std::string::npos && password.size() > 0 && dec.size() - colon - 1 == password.size())
        ok = password.use(
            [&](const std::string& p) { return CRYPTO_memcmp(dec.data() + colon + 1, p.data(), p.size()) == 0; });
    explicit_bzero(&dec[0], dec.size());
    throttle.end(req.peer, account, ok ? AuthThrottle::Outcome::Right : AuthThrottle::Outcome::Wrong);
    if (!ok) std::fprintf(stderr, "corvane-gateway: %s failed authentication (web)\n", req.peer.c_str());
    if (ok) resp.status = 200;
    return ok;
}

bool BodyWanted(const HttpRequest& req, HttpResponse& resp) {
    if (req.method != "POST") {
        if (req.contentLength > 0) {
            resp.status = 400;
            resp.body = "a body only with POST\n";
        }
        return false;
    }
    if (req.contentLength < 0) {
        resp.status = 411;
        resp.body = "a POST needs a Content-Length\n";
        return false;
    }
    if (req.contentLength > long(kMaxBody)) {
        resp.status = 413;
        resp.body = "request body too large\n";
        return false;
    }
    return req.contentLength > 0;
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
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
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

Listener::Listener(VncHandler vnc, HttpHandler http, PortMode mode)
    : vnc_(std::move(vnc)), http_(std::move(http)), mode_(mode) {}

Listener::~Listener() { close(); }

bool Listener::admit(const std::string& peer) {
    std::lock_guard<std::mutex> g(placesMu_);
    int total = active_.load();
    auto it = places_.find(peer);
    int mine = it == places_.end() ? 0 : it->second;
    if (total >= kMaxActive || mine >= kPerAddress || (mine > 0 && total >= kMaxActive - kReserved)) return false;
    places_[peer] = mine + 1;
    active_++;
    return true;
}

void Listener::release(const std::string& peer) {
    std::lock_guard<std::mutex> g(placesMu_);
    auto it = places_.find(peer);
    if (it != places_.end() && --it->second <= 0) places_.erase(it);
    active_--;
}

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
        if (ai->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        // Every address of the name shares the port the first one got.
        if (port_ != 0) {
            if (ai->ai_family == AF_INET)
                reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_port = htons(uint16_t(port_));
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
        getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
        port_ = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(ss).sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in&>(ss).sin_port);
        fds_.push_back(fd);
    }
    freeaddrinfo(res);
    if (fds_.empty()) return false;
    error.clear();
    return true;
}

void Listener::close() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
    if (spare_ >= 0) ::close(spare_);
    spare_ = -1;
}

// A connection from the backlog, or -1. At the descriptor limit the spare descriptor is
// given up for a moment to take the connection off the backlog and close it: the caller
// would otherwise wake for it again at once, for ever.
int Listener::acceptOne(int listenFd, std::string& peer) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    if (fd >= 0) {
        peer = PeerText(ss);
        return fd;
    }
    if (errno == EMFILE || errno == ENFILE) {
        if (spare_ >= 0) {
            ::close(spare_);
            spare_ = -1;
            int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) ::close(c);
            spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        if (spare_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        static std::atomic<long> said{0};
        if (said++ % 1000 == 0) std::fprintf(stderr, "corvane-gateway: out of file descriptors: connections refused\n");
    }
    return -1;
}

void Listener::run(const std::atomic<bool>& stop) {
    if (spare_ < 0) spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<pollfd> p;
    for (int fd : fds_) p.push_back(pollfd{fd, POLLIN, 0});
    while (!stop.load()) {
        // Wakes only to look at stop: seldom, as a rack has a hundred of these idle.
        if (::poll(p.data(), p.size(), 1000) <= 0) continue;
        for (auto& e : p) {
            if (!(e.revents & POLLIN)) continue;
            std::string peer;
            int fd = acceptOne(e.fd, peer);
            if (fd < 0) continue;
            if (!admit(peer)) {
                ::close(fd);  // no place for it: refused at once, nothing read
                continue;
            }
            try {
                std::thread(&Listener::handle, this, fd, peer).detach();
            } catch (const std::system_error&) {
                ::close(fd);
                release(peer);
            }
        }
    }
    // Sorting threads finish within their time-outs; wait for them before the owner goes.
    for (int i = 0; i < 200 && active_.load() > 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void Listener::handle(int fd, std::string peer) {
    char buf[kMaxHead];
    size_t n = 0;
    auto start = std::chrono::steady_clock::now();
    ConnKind kind = mode_ == PortMode::Vnc ? ConnKind::Rfb : ConnKind::NeedMore;
    while (kind == ConnKind::NeedMore) {
        int waited = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        int limit = n > 0 ? kRequestMs : mode_ == PortMode::Web ? kWebSilentMs : kFirstBytesMs;
        pollfd p{fd, POLLIN, 0};
        int r = waited >= limit ? 0 : ::poll(&p, 1, limit - waited);
        if (r <= 0) {
            kind = n == 0 && mode_ == PortMode::Web ? ConnKind::Bad : Classify(buf, n, true);
            break;
        }
        // Peek only: LibVNCServer reads the upgrade request again itself.
        ssize_t got = ::recv(fd, buf, sizeof buf, MSG_PEEK);
        if (got <= 0) {
            kind = ConnKind::Bad;
            n = 0;
            break;
        }
        if (size_t(got) == n) {  // nothing new yet
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        n = size_t(got);
        kind = Classify(buf, n, n >= sizeof buf);
    }
    if (kind == ConnKind::Tls && tls_ != nullptr && mode_ != PortMode::Vnc) {
        bool released = false;
        auto done = [&] {
            if (!released) release(peer);
            released = true;
        };
        tls_->serve(
            fd, peer, http_,
            [&](int relayFd, const std::string& who, int relayPort) {
                vnc_(relayFd, who, ConnKind::WebSocket, relayPort);
            },
            done);
        done();
        return;
    }
    if (kind == ConnKind::WebSocket) {
        HttpRequest req;
        std::string text(buf, n);
        bool parsed = ParseHttpRequest(text.substr(0, text.find("\r\n\r\n") + 2), req);
        req.peer = peer;
        HttpResponse refusal;
        if (parsed && OriginAllowed(req) && gate_ && !gate_(req, refusal)) {
            SetSendTimeout(fd, 5);
            SendAll(fd, FormatResponse(req, refusal));
            ::close(fd);
            release(peer);
            return;
        }
        if (!parsed || !OriginAllowed(req)) {
            std::fprintf(stderr, "corvane-gateway: WebSocket from %s refused: Origin %s\n", peer.c_str(),
                         req.origin.c_str());
            HttpResponse resp;
            resp.status = 403;
            resp.body = "not from this server's page\n";
            SetSendTimeout(fd, 5);
            SendAll(fd, FormatResponse(req, resp));
            ::close(fd);
            release(peer);
            return;
        }
    }
    if (kind == ConnKind::Rfb || kind == ConnKind::WebSocket) {
        vnc_(fd, peer, kind, 0);
        release(peer);
        return;
    }
    if (kind == ConnKind::Http || (kind == ConnKind::Bad && n > 0)) {
        HttpRequest req;
        HttpResponse resp;
        std::string text(buf, n);
        auto end = text.find("\r\n\r\n");
        bool bodyOk = true;
        if (kind == ConnKind::Http) {
            // The head is complete; take it off the socket, then a POST's body.
            std::string head = text.substr(0, end + 2);
            ssize_t drop = ::recv(fd, buf, end + 4, 0);
            (void)drop;
            if (!ParseHttpRequest(head, req)) kind = ConnKind::Bad;
            req.peer = peer;
            if (kind == ConnKind::Http && BodyWanted(req, resp)) {
                auto deadline = start + std::chrono::milliseconds(kRequestMs);
                while (req.body.size() < size_t(req.contentLength)) {
                    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                      std::chrono::steady_clock::now())
                                    .count();
                    pollfd p{fd, POLLIN, 0};
                    if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) break;
                    ssize_t got = ::recv(fd, buf, std::min(sizeof buf, size_t(req.contentLength) - req.body.size()), 0);
                    if (got <= 0) break;
                    req.body.append(buf, size_t(got));
                }
                if (req.body.size() < size_t(req.contentLength)) {
                    resp.status = 408;
                    resp.body = "request body not finished in time\n";
                    bodyOk = false;
                }
            } else if (kind == ConnKind::Http && resp.status != 200) {
                bodyOk = false;
            }
        }
        if (kind == ConnKind::Http && bodyOk) {
            http_(req, resp);
        } else if (kind == ConnKind::Http) {
            // resp says why the body was not taken.
        } else {
            BadRequest(text, end != std::string::npos, resp);
            req.method = "GET";
        }
        SetSendTimeout(fd, 5);
        SendAll(fd, FormatResponse(req, resp));
        ::shutdown(fd, SHUT_WR);
    }
    ::close(fd);
    release(peer);
}

void BadRequest(const std::string& text, bool headComplete, HttpResponse& resp) {
    // A method we do not serve, a head too long or cut off, or no HTTP at all.
    auto sp = text.find(' ');
    std::string method = sp == std::string::npos ? "" : text.substr(0, sp);
    bool token = !method.empty() && method.size() <= 16 &&
                 std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (token && headComplete && method != "GET" && method != "HEAD" && method != "POST") {
        resp.status = 405;
        resp.headers.push_back("Allow: GET, HEAD, POST");
        resp.body = "only GET, HEAD and POST\n";
    } else if (token && !headComplete && text.size() >= kMaxHead) {
        resp.status = 431;
        resp.body = "request head too large\n";
    } else if (token && !headComplete) {
        resp.status = 408;
        resp.body = "request head not finished in time\n";
    } else {
        resp.status = 400;
        resp.body = "bad request\n";
    }
}

}  // namespace gateway
