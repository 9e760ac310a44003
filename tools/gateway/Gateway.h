#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ConsoleSource.h"
#include "Listener.h"
#include "Login.h"
#include "Users.h"
#include "Options.h"
#include "RackLink.h"
#include "Playback.h"
#include "Recorder.h"
#include "TlsTerminator.h"
#include "VncFrontend.h"

namespace gateway {

// One BMC console served to VNC clients and browsers: logs in once, keeps the session while
// clients come and go, reconnects with back-off when the BMC drops it.
class Gateway : public InputSink, private ConsoleListener {
public:
    using SourceFactory = std::function<std::unique_ptr<ConsoleSource>()>;

    // users: the accounts of --users (the browser logs in on the gateway's page), or null.
    Gateway(const Options& options, const LoginTarget& bmc, const VncFrontend::Options& vnc, SourceFactory factory,
            Users* users = nullptr);
    ~Gateway() override;

    // Binds the listening address; prints the bound address.
    bool start(std::string& error);
    // Runs until stop() (from a signal-waiting thread or a test).
    void run();
    void stop();
    int port() const { return listener_.port(); }
    int webPort() const { return web_ ? web_->port() : listener_.port(); }

    // SIGHUP: the users file again; people removed or lowered lose their sessions.
    void reloadUsers();

    void key(uint32_t usage, bool down) override;
    void pointer(int x, int y, int buttons) override;
    bool power(PowerAction action) override;
    void refresh() override;

    // A console nobody watches asks the BMC for a frame this often when the rack's index
    // is open, else this often (which also keeps the thumbnail and the session checked).
    static constexpr int kThumbnailMs = 10000;
    static constexpr int kProbeMs = 60000;

private:
    void sessionLoop();
    void watch(ConsoleSource& src, bool on);
    void report();
    void thumbnail(const FrameView& f);
    // ConsoleListener, on the session thread: to the VNC side while someone watches.
    void resized(const FrameView& frame) override;
    void changed(const FrameView& frame, const std::vector<Rect>& rects) override;
    void cursor(const CursorImage& c) override;
    void http(const HttpRequest& req, HttpResponse& resp);
    void connection(int fd, const std::string& peer, ConnKind kind, int relayPort);
    bool authorized(const HttpRequest& req, const std::string& peer, HttpResponse& resp);
    bool personal(const HttpRequest& req, HttpResponse& resp, bool known);
    void recordings(const HttpRequest& req, HttpResponse& resp, const Person* who);
    // The person of a request: the rack front's header (with its token, over loopback) or
    // the log-in's cookie. False without one; resp then holds the refusal when one is due.
    bool person(const HttpRequest& req, HttpResponse& resp, Person& who);
    bool webSocketGate(HttpRequest& req, HttpResponse& resp);
    void endSessions(const HttpRequest& req, HttpResponse& resp);
    std::shared_ptr<ConsoleSource> current();
    bool sleepFor(int ms);

    Options options_;
    LoginTarget bmc_;
    SourceFactory factory_;
    VncFrontend front_;
    MaskedSecret password_;  // the full-access password, for the web's Basic log-in
    Listener listener_;
    std::unique_ptr<Listener> web_;  // the web's own port (none when shared with VNC)
    TlsTerminator tls_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    std::shared_ptr<ConsoleSource> current_;
    std::atomic<int> state_{0};  // 0 connecting, 1 connected, 2 lost, 3 reconnecting
    std::string token_;          // snapshot access for the rack's index page
    std::unique_ptr<RackLink> link_;
    bool webLoopback_ = false;  // the web port is on a loopback address
    // Session thread: whether frames go to the VNC side, the latest frame, thumbnail time.
    bool watched_ = true;
    FrameView last_;
    bool released_ = false;  // last_'s pixels have been let go
    int clientsFd_ = -1;     // eventfd: a VNC client came or went
    std::chrono::steady_clock::time_point thumbAt_{};
    std::mutex thumbMu_;
    std::string thumb_;  // the latest thumbnail (JPEG), under thumbMu_
    Recorder recorder_;
    PlaybackServer playback_{recorder_};
    Users* users_ = nullptr;
    std::unique_ptr<WebLogin> login_;
};

// The rack front's "X-Corvane-Person: TOKEN NAME ROLE [SESSION]" for a child whose token is
// token; false when it is not that (wrong token, malformed). SESSION: the front's log-in
// session id (hex), which GET /end-sessions?token=T&session=ID ends here too, as
// ...&person=NAME[&below=ROLE] ends a person's clients (all, or those above ROLE).
bool ParsePersonHeader(const std::string& value, const std::string& token, Person& who);

}  // namespace gateway
