#include "Login.h"

#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Audit.h"

namespace gateway {

namespace {

constexpr size_t kTokenBytes = 32;
constexpr size_t kMaxSessions = 10000;

std::string Hex(const unsigned char* p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

std::string IdOf(const std::string& token) {
    unsigned char h[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), h);
    return Hex(h, sizeof h);
}

bool RandomBytes(unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::getrandom(p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

std::string Base64Url(const unsigned char* p, size_t n) {
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string s;
    uint32_t v = 0;
    int bits = 0;
    for (size_t i = 0; i < n; i++) {
        v = v << 8 | p[i];
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            s += a[(v >> bits) & 63];
        }
    }
    if (bits > 0) s += a[(v << (6 - bits)) & 63];
    return s;
}

std::string Html(const std::string& s) {
    std::string o;
    for (char c : s) {
        switch (c) {
        case '&': o += "&amp;"; break;
        case '<': o += "&lt;"; break;
        case '>': o += "&gt;"; break;
        case '"': o += "&quot;"; break;
        case '\'': o += "&#39;"; break;
        default: o += c;
        }
    }
    return o;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Unescape(const std::string& in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); i++) {
        char c = in[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            if (i + 2 >= in.size()) return false;
            int h = HexDigit(in[i + 1]), l = HexDigit(in[i + 2]);
            if (h < 0 || l < 0) return false;
            out += char(h << 4 | l);
            i += 2;
        } else {
            out += c;
        }
    }
    return out.find('\0') == std::string::npos;
}

const char kCss[] =
    "body{font:16px/1.4 system-ui,sans-serif;background:#1d2430;color:#e8ecf1;margin:0;display:flex;"
    "align-items:center;justify-content:center;min-height:100vh}"
    "form{background:#2a3342;padding:2em 2.5em;border-radius:8px;min-width:18em;box-shadow:0 4px 18px #0008}"
    "h1{font-size:1.3em;margin:0 0 1em}label{display:block;margin:.8em 0 .2em}"
    "input[type=text],input[type=password]{width:100%;box-sizing:border-box;padding:.5em;border:1px solid #56627a;"
    "border-radius:4px;background:#111821;color:inherit;font-size:1em}"
    "button{margin-top:1.4em;width:100%;padding:.6em;border:0;border-radius:4px;background:#3d7be0;color:#fff;"
    "font-size:1em;cursor:pointer}button:focus,input:focus{outline:2px solid #8fb4ff}"
    ".msg{background:#6b2630;padding:.5em .7em;border-radius:4px;margin:0 0 1em}"
    ".ok{background:#26563a}\n";

}  // namespace

std::string WebSessions::create(const std::string& name, Role role, const std::string& address, std::string& id,
                                Clock::time_point now) {
    unsigned char raw[kTokenBytes];
    if (!RandomBytes(raw, sizeof raw)) return "";
    std::string token = Base64Url(raw, sizeof raw);
    explicit_bzero(raw, sizeof raw);
    id = IdOf(token);
    std::lock_guard<std::mutex> g(mu_);
    // Expired sessions go as new ones come; a full table drops its least recently used.
    for (auto it = byId_.begin(); it != byId_.end();)
        it = liveLocked(it->second, now) ? std::next(it) : byId_.erase(it);
    if (byId_.size() >= kMaxSessions) {
        auto oldest = byId_.begin();
        for (auto it = byId_.begin(); it != byId_.end(); ++it)
            if (it->second.used < oldest->second.used) oldest = it;
        byId_.erase(oldest);
    }
    Entry e;
    e.who.name = name;
    e.who.role = role;
    e.who.session = id;
    e.address = address;
    e.created = e.used = now;
    byId_[id] = e;
    return token;
}

bool WebSessions::liveLocked(const Entry& e, Clock::time_point now) const {
    return now - e.used < idle_ && now - e.created < absolute_;
}

bool WebSessions::check(const std::string& token, Person& who, Clock::time_point now) {
    if (token.empty() || token.size() > 128) return false;
    std::string id = IdOf(token);
    std::lock_guard<std::mutex> g(mu_);
    auto it = byId_.find(id);
    if (it == byId_.end()) return false;
    if (!liveLocked(it->second, now)) {
        byId_.erase(it);
        return false;
    }
    it->second.used = now;
    who = it->second.who;
    return true;
}

bool WebSessions::alive(const std::string& id, Clock::time_point now) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = byId_.find(id);
    return it != byId_.end() && now - it->second.created < absolute_;
}

std::string WebSessions::end(const std::string& token) {
    std::string id = IdOf(token);
    std::lock_guard<std::mutex> g(mu_);
    return byId_.erase(id) > 0 ? id : "";
}

std::vector<std::string> WebSessions::endPerson(const std::string& name, int maxRole) {
    std::vector<std::string> ids;
    std::lock_guard<std::mutex> g(mu_);
    for (auto it = byId_.begin(); it != byId_.end();) {
        if (it->second.who.name == name && int(it->second.who.role) > maxRole) {
            ids.push_back(it->first);
            it = byId_.erase(it);
        } else {
            ++it;
        }
    }
    return ids;
}

size_t WebSessions::size() {
    std::lock_guard<std::mutex> g(mu_);
    return byId_.size();
}

std::vector<std::string> CookieValues(const std::string& header, const std::string& name) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < header.size()) {
        auto semi = header.find(';', pos);
        if (semi == std::string::npos) semi = header.size();
        std::string part = header.substr(pos, semi - pos);
        pos = semi + 1;
        auto b = part.find_first_not_of(" \t");
        if (b == std::string::npos) continue;
        part.erase(0, b);
        auto eq = part.find('=');
        if (eq == std::string::npos) continue;
        std::string n = part.substr(0, eq), v = part.substr(eq + 1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        if (n == name) out.push_back(v);
    }
    return out;
}

bool ParseForm(const std::string& body, std::map<std::string, std::string>& out) {
    out.clear();
    size_t pos = 0;
    while (pos <= body.size()) {
        auto amp = body.find('&', pos);
        if (amp == std::string::npos) amp = body.size();
        std::string part = body.substr(pos, amp - pos);
        pos = amp + 1;
        if (part.empty()) {
            if (amp == body.size()) break;
            continue;
        }
        auto eq = part.find('=');
        std::string k, v;
        if (!Unescape(part.substr(0, eq), k)) return false;
        if (eq != std::string::npos && !Unescape(part.substr(eq + 1), v)) return false;
        if (!out.count(k)) out[k] = v;  // the first of a repeated field counts
        if (amp == body.size()) break;
    }
    return true;
}

std::string SafeNext(const std::string& next) {
    if (next.empty() || next[0] != '/' || (next.size() > 1 && (next[1] == '/' || next[1] == '\\'))) return "/";
    for (char c : next)
        if (static_cast<unsigned char>(c) < 0x21 || c == '\\' || c == 0x7F) return "/";
    return next;
}

WebLogin::WebLogin(Users& users, AuthThrottle& throttle, bool tls, WebSessions::Clock::duration idle,
                   WebSessions::Clock::duration absolute)
    : users_(users),
      throttle_(throttle),
      tls_(tls),
      sessions_(std::chrono::duration_cast<std::chrono::seconds>(idle),
                std::chrono::duration_cast<std::chrono::seconds>(absolute)) {}

void WebLogin::page(const HttpRequest& req, HttpResponse& resp, const std::string& message, const std::string& next) {
    (void)req;
    // Under "no-referrer" a browser posts the form with "Origin: null"; the last policy
    // given counts, and this one still sends nothing to other sites.
    resp.headers.push_back("Referrer-Policy: same-origin");
    resp.contentType = "text/html; charset=utf-8";
    resp.body =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>Log in - corvane console</title><link rel=\"stylesheet\" href=\"/login.css\"></head>\n<body>"
        "<form method=\"post\" action=\"/login\"><h1>corvane console</h1>";
    if (!message.empty()) resp.body += "<p class=\"msg\" role=\"alert\">" + Html(message) + "</p>";
    resp.body +=
        "<label for=\"name\">Name</label><input type=\"text\" id=\"name\" name=\"name\" autocomplete=\"username\" "
        "autocapitalize=\"none\" required autofocus>"
        "<label for=\"password\">Password</label><input type=\"password\" id=\"password\" name=\"password\" "
        "autocomplete=\"current-password\" required>"
        "<input type=\"hidden\" name=\"next\" value=\"" +
        Html(SafeNext(next)) + "\"><button type=\"submit\">Log in</button></form></body></html>\n";
}

bool WebLogin::serve(const HttpRequest& req, HttpResponse& resp) {
    if (req.path != "/login" && req.path != "/login.css" && req.path != "/logout") return false;
    if (req.path == "/login.css") {
        resp.contentType = "text/css";
        resp.body = kCss;
        return true;
    }
    if (tls_ && !req.secure) {
        // A password never travels in the clear: the form is not served, nor taken.
        resp.status = 403;
        resp.body = "the log-in page is on https only\n";
        return true;
    }
    // A page under "no-referrer" posts with "Origin: null"; a log-out forged that way
    // only ends a session, so it may come so.
    bool nullOrigin = req.path == "/logout" && req.origin == "null";
    if (req.method == "POST" && !OriginAllowed(req) && !nullOrigin) {
        resp.status = 403;
        resp.body = "not from this server's page\n";
        return true;
    }
    if (req.path == "/logout") {
        if (req.method != "POST") {
            resp.status = 405;
            resp.headers.push_back("Allow: POST");
            resp.body = "log out with POST\n";
            return true;
        }
        for (const std::string& token : CookieValues(req.cookie, kSessionCookie)) {
            Person who;
            bool known = sessions_.check(token, who);
            std::string id = sessions_.end(token);
            if (known && !id.empty()) {
                Audit("logout", who.name, req.peer);
                if (ended_) ended_(id);
            }
        }
        resp.status = 303;
        resp.headers.push_back("Location: /login");
        resp.headers.push_back(std::string("Set-Cookie: ") + kSessionCookie +
                               "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" + (tls_ ? "; Secure" : ""));
        resp.body = "logged out\n";
        return true;
    }
    if (req.method == "POST") {
        post(req, resp);
        return true;
    }
    if (req.method != "GET" && req.method != "HEAD") {
        resp.status = 405;
        resp.body = "only GET and POST\n";
        return true;
    }
    std::map<std::string, std::string> q;
    ParseForm(req.query, q);
    page(req, resp, "", q["next"]);
    return true;
}

void WebLogin::post(const HttpRequest& req, HttpResponse& resp) {
    std::map<std::string, std::string> form;
    if (req.contentType.rfind("application/x-www-form-urlencoded", 0) != 0 || !ParseForm(req.body, form)) {
        resp.status = 400;
        page(req, resp, "The log-in form was not understood.", "/");
        return;
    }
    const std::string name = form["name"];
    std::string& password = form["password"];
    std::string next = SafeNext(form["next"]);
    std::string account = "person:" + name.substr(0, 64);
    auto wait = throttle_.begin(req.peer, account);
    if (wait.count() > 0) {
        long s = long((wait.count() + 999) / 1000);
        resp.status = 429;
        resp.headers.push_back("Retry-After: " + std::to_string(s));
        Audit("login-failed", name, req.peer, {{"reason", "throttled"}});
        page(req, resp, "Too many failed log-ins: try again in " + std::to_string(s) + " s.", next);
        if (!password.empty()) explicit_bzero(&password[0], password.size());
        return;
    }
    Role role = Role::View;
    bool ok = !name.empty() && !password.empty() && users_.check(name, password, role);
    if (!password.empty()) explicit_bzero(&password[0], password.size());
    throttle_.end(req.peer, account, ok ? AuthThrottle::Outcome::Right : AuthThrottle::Outcome::Wrong);
    if (!ok) {
        std::fprintf(stderr, "corvane-gateway: %s failed to log in\n", req.peer.c_str());
        Audit("login-failed", name, req.peer, {{"reason", "wrong name or password"}});
        resp.status = 401;
        page(req, resp, "Wrong name or password.", next);
        return;
    }
    std::string id;
    std::string token = sessions_.create(name, role, req.peer, id);
    if (token.empty()) {
        resp.status = 503;
        page(req, resp, "No session could be made (no random bytes).", next);
        return;
    }
    std::fprintf(stderr, "corvane-gateway: %s logged in from %s (%s)\n", name.c_str(), req.peer.c_str(),
                 RoleName(role));
    Audit("login", name, req.peer, {{"role", RoleName(role)}});
    long maxAge = long(sessions_.absolute().count());
    resp.status = 303;
    resp.headers.push_back("Location: " + next);
    resp.headers.push_back(std::string("Set-Cookie: ") + kSessionCookie + "=" + token + "; Path=/; Max-Age=" +
                           std::to_string(maxAge) + "; HttpOnly; SameSite=Strict" + (tls_ ? "; Secure" : ""));
    resp.body = "logged in\n";
}

bool WebLogin::admit(const HttpRequest& req, HttpResponse& resp, Person& who) {
    for (const std::string& token : CookieValues(req.cookie, kSessionCookie))
        if (sessions_.check(token, who)) {
            // The role is today's, not the one of the log-in (a SIGHUP may have lowered it).
            Role now;
            if (users_.roleOf(who.name, now)) {
                if (int(now) < int(who.role)) who.role = now;
                return true;
            }
        }
    bool page = !req.upgrade && req.method == "GET" && req.path.find(".json") == std::string::npos &&
                req.path.find(".jpg") == std::string::npos;
    if (page) {
        std::string target = req.path + (req.query.empty() ? "" : "?" + req.query);
        std::string enc;
        for (unsigned char c : target) {
            if (std::isalnum(c) || std::strchr("/-._~", c)) {
                enc += char(c);
            } else {
                char b[4];
                std::snprintf(b, sizeof b, "%%%02X", c);
                enc += b;
            }
        }
        resp.status = 302;
        resp.headers.push_back("Location: /login?next=" + enc);
        resp.body = "log in first\n";
    } else {
        resp.status = 401;
        resp.body = "log in first\n";
    }
    return false;
}

std::vector<std::string> WebLogin::endPeople(const std::vector<std::pair<std::string, int>>& lost) {
    std::vector<std::string> all;
    for (auto& l : lost) {
        auto ids = sessions_.endPerson(l.first, l.second);
        all.insert(all.end(), ids.begin(), ids.end());
    }
    return all;
}

bool FrontAccounts::load(const std::string& usersFile, bool tls, std::chrono::minutes idle, std::chrono::hours absolute,
                         AuthThrottle& throttle, Tell tell, std::string& error) {
    if (!users_.load(usersFile, error)) return false;
    tell_ = std::move(tell);
    login_.reset(new WebLogin(users_, throttle, tls, idle, absolute));
    login_->onEnded([this](const std::string& id) {
        if (tell_) tell_("session=" + id);
    });
    return true;
}

bool FrontAccounts::reload(std::string& error) {
    std::vector<std::pair<std::string, int>> lost;
    if (!users_.reload(lost, error)) return false;
    login_->endPeople(lost);
    for (auto& l : lost) {
        if (l.second >= 0) Audit("role", l.first, "", {{"role", RoleName(Role(l.second))}});
        if (tell_)
            tell_("person=" + l.first + (l.second >= 0 ? std::string("&below=") + RoleName(Role(l.second)) : ""));
    }
    std::fprintf(stdout, "corvane-gateway: SIGHUP: %zu accounts; %zu removed or lowered\n", users_.size(), lost.size());
    std::fflush(stdout);
    return true;
}

}  // namespace gateway
