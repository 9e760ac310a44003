#pragma once
#include <atomic>
#include <mutex>

class RMConnection;
class RMDesktop;

// Lifetime of the one session's desktop and connection, without any JVM types so that the
// C++ tests (ThreadSanitizer included) exercise the same code as the natives.
//
// `desktop` and `connection` are atomics: every native pins them with a SessionGuard, and
// SessionTeardown unpublishes both, wakes a reader blocked in the socket, waits until no
// guard is held and only then frees them.

extern std::atomic<RMConnection*> connection;
extern std::atomic<RMDesktop*> desktop;

class SessionGuard {
public:
    SessionGuard();
    ~SessionGuard();
    RMDesktop* desktop() const { return desktop_; }
    RMConnection* connection() const { return connection_; }

private:
    RMDesktop* desktop_;
    RMConnection* connection_;
    SessionGuard(const SessionGuard&) = delete;
    SessionGuard& operator=(const SessionGuard&) = delete;
};

// The body of `destory`: safe to call twice and while other threads hold guards.
void SessionTeardown();

// Frees the desktop alone (a second init without destory), the same safe way.
void SessionDropDesktop();

// Held by runImage for the whole call while it reads from a playback file; a native that
// closes the playback file takes it first, so the socket never reads a closed FILE.
extern std::mutex sourceLock;
