#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AuthThrottle.h"
#include "Listener.h"
#include "Users.h"

namespace gateway {

// Session cookies of the log-in page: a random token (32 bytes from getrandom) the browser
// holds, of which only its SHA-256 is kept here. A session ends after `idle` without use,
// after `absolute` in all, at log-out, or when its person goes or loses the role.
class WebSessions {
public:
    using Clock = std::chrono::steady_clock;
    WebSessions(std::chrono::seconds idle = std::chrono::minutes(30),
                std::chrono::seconds absolute = std::chrono::hours(12))
        : idle_(idle), absolute_(absolute) {}

    // A new session; the token for the cookie, and its id (also in Person::session).
    std::string create(const std::string& name, Role role, const std::string& address, std::string& id,
                       Clock::time_point now = Clock::now());
    // The session of a cookie's token, marked used; false when there is none (forged,
    // expired or ended).
    bool check(const std::string& token, Person& who, Clock::time_point now = Clock::now());
    // Ends the session of token; its id, or "" when there was none.
    std::string end(const std::string& token);
    // Ends name's sessions whose role is above maxRole (-1: all of them); their ids.
    std::vector<std::string> endPerson(const std::string& name, int maxRole);
    // Whether the session id is still open (for the WebSockets it admitted).
    bool alive(const std::string& id, Clock::time_point now = Clock::now());
    std::chrono::seconds absolute() const { return absolute_; }
    size_t size();

private:
    struct Entry {
        Person who;
        std::string address;
        Clock::time_point created, used;
    };
    bool liveLocked(const Entry& e, Clock::time_point now) const;
    std::mutex mu_;
    std::map<std::string, Entry> byId_;
    std::chrono::seconds idle_, absolute_;
};

constexpr const char* kSessionCookie = "corvane_session";

// The values of every cookie called name in a Cookie header.
std::vector<std::string> CookieValues(const std::string& header, const std::string& name);
// application/x-www-form-urlencoded to name -> value (percent and '+' decoded); false when
// malformed (a bad escape, a NUL).
bool ParseForm(const std::string& body, std::map<std::string, std::string>& out);
// Where to go after log-in: a path of this server ("/..." but not "//..."), else "/".
std::string SafeNext(const std::string& next);

// The browser's log-in for a gateway or a rack's front: the page and its form, the cookie,
// log-out, and the check every page and WebSocket passes.
class WebLogin {
public:
    // tls: the server has a certificate (the page then is refused over plain HTTP, the
    // cookie is Secure).
    WebLogin(Users& users, AuthThrottle& throttle, bool tls, WebSessions::Clock::duration idle,
             WebSessions::Clock::duration absolute);

    // /login (GET the page, POST the form), /login.css and /logout (POST); false for
    // other paths.
    bool serve(const HttpRequest& req, HttpResponse& resp);
    // Whether req carries a live session; fills who. Otherwise resp is the refusal: a
    // redirect to the log-in page for a page, 401 for anything else (a WebSocket, JSON).
    bool admit(const HttpRequest& req, HttpResponse& resp, Person& who);
    // Ends sessions of people removed or whose role went down (from Users::reload); the
    // ids of the sessions ended.
    std::vector<std::string> endPeople(const std::vector<std::pair<std::string, int>>& lost);
    WebSessions& sessions() { return sessions_; }
    // Told of each session that ends by log-out (to close its WebSockets).
    void onEnded(std::function<void(const std::string& id)> f) { ended_ = std::move(f); }

private:
    void page(const HttpRequest& req, HttpResponse& resp, const std::string& message, const std::string& next);
    void post(const HttpRequest& req, HttpResponse& resp);
    Users& users_;
    AuthThrottle& throttle_;
    bool tls_;
    WebSessions sessions_;
    std::function<void(const std::string&)> ended_;
};

// The accounts of a rack's front: the users file, the log-in for the index and every
// console it relays, and what the consoles behind it must hear: a log-out, or a person
// removed or lowered on SIGHUP, ends their clients there too. `tell` gets the query of the
// consoles' GET /end-sessions without the token ("session=ID", "person=NAME&below=ROLE",
// "person=NAME" for all of that person's clients).
class FrontAccounts {
public:
    using Tell = std::function<void(const std::string& query)>;
    bool load(const std::string& usersFile, bool tls, std::chrono::minutes idle, std::chrono::hours absolute,
              AuthThrottle& throttle, Tell tell, std::string& error);
    WebLogin& login() { return *login_; }
    // SIGHUP: the file again; false (the accounts unchanged) when it cannot be used.
    bool reload(std::string& error);

private:
    Users users_;
    std::unique_ptr<WebLogin> login_;
    Tell tell_;
};

}  // namespace gateway
