#include "SessionState.h"

#include <sched.h>
#include <sys/socket.h>

#include "devices/RMDesktop.h"
#include "protocol/RMConnection.h"
#include "protocol/TcpSocket.h"

std::atomic<RMConnection*> connection{nullptr};
std::atomic<RMDesktop*> desktop{nullptr};
std::mutex sourceLock;

namespace {
std::atomic<int> guardsHeld{0};
}

SessionGuard::SessionGuard() {
    // Count first, then read: teardown unpublishes first, then waits for the count, so a
    // guard either sees null or is waited for.
    guardsHeld.fetch_add(1);
    desktop_ = ::desktop.load();
    connection_ = ::connection.load();
}

SessionGuard::~SessionGuard() { guardsHeld.fetch_sub(1); }

void SessionDropDesktop() {
    RMDesktop* d = ::desktop.exchange(nullptr);
    if (d == nullptr) return;
    while (guardsHeld.load() != 0) sched_yield();
    delete d;
}

void SessionTeardown() {
    RMDesktop* d = ::desktop.exchange(nullptr);
    RMConnection* c = ::connection.exchange(nullptr);
    if (d == nullptr && c == nullptr) return;

    if (c != nullptr && c->protocol != nullptr && c->protocol->stream != nullptr) {
        // A frame loop waiting in recv would hold its guard for up to 30 s: end the wait.
        TcpSocket* s = dynamic_cast<TcpSocket*>(c->protocol->stream->streamSocket);
        if (s != nullptr && s->sockfd >= 0) ::shutdown(s->sockfd, SHUT_RDWR);
    }
    while (guardsHeld.load() != 0) sched_yield();

    delete d;
    delete c;
}
