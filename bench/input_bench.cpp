// Cost of sending one input event: KeyboardAction and MouseAction (plain and encrypted)
// until the bytes are handed to the socket, next to a bare send(2) of 18 bytes on the same
// kind of socket in the same run. Prints ns per event and the ratio to the bare send.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "devices/RFBKeyboard.h"
#include "devices/RFBMouse.h"
#include "protocol/NtwStream.h"
#include "protocol/RMProtocol.h"
#include "protocol/TcpSocket.h"
#include "BenchStats.h"

namespace {

// The library's own socket (wait for writable, then send) on one end of a socket pair.
class PairSocket : public TcpSocket {
public:
    explicit PairSocket(int fd) : TcpSocket(NoConnect{}) { sockfd = fd; }
};

struct Drain {
    int fd;
    std::thread t;
    explicit Drain(int f)
        : fd(f), t([f] {
              std::vector<char> buf(1 << 16);
              while (read(f, buf.data(), buf.size()) > 0) {
              }
          }) {}
    ~Drain() { t.join(); }
};

double NsPerOp(const std::function<void()>& op, int n) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; i++) op();
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 200000;
    setenv("CORVANE_EVENT_KEY", "2b7e151628aed2a6abf7158809cf4f3c", 1);
    setenv("CORVANE_EVENT_IV", "000102030405060708090a0b0c0d0e0f", 1);

    int bare[2], lib[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, bare) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, lib) != 0) {
        std::perror("socketpair");
        return 1;
    }
    RMProtocol proto;
    proto.stream = new NtwStream(new PairSocket(lib[0]));
    RFBKeyboard kb(&proto);
    RFBMouse plain(&proto);
    RFBMouse enc(&proto);
    PTerInfo_t p = enc.MouseGetPT();
    p.encrypt = 1;
    enc.MouseSetPT(p);
    {
        Drain d1(bare[1]), d2(lib[1]);
        unsigned char msg[18] = {4};
        int x = 0;
        struct Row {
            const char* name;
            std::function<void()> op;
            std::vector<double> ns;
        } rows[] = {
            {"bare send of 18 bytes", [&] { send(bare[0], msg, sizeof msg, MSG_NOSIGNAL); }, {}},
            {"bare poll+send (for scale)",
             [&] {
                 pollfd pf{bare[0], POLLOUT, 0};
                 poll(&pf, 1, 30000);
                 send(bare[0], msg, sizeof msg, MSG_NOSIGNAL);
             },
             {}},
            {"KeyboardAction",
             [&] {
                 kb.KeyboardAction({0, 4, 0, x++ & 1, 0, 0, 0});
             },
             {}},
            {"MouseAction plain",
             [&] {
                 plain.MouseAction({x++ & 1023, 300, 1, 0});
             },
             {}},
            {"MouseAction encrypted",
             [&] {
                 enc.MouseAction({x++ & 1023, 300, 1, 0});
             },
             {}},
        };
        for (auto& r : rows) NsPerOp(r.op, n / 10);  // warm up
        for (int rep = 0; rep < 7; rep++)
            for (auto& r : rows) r.ns.push_back(NsPerOp(r.op, n));
        double base = benchstats::Median(rows[0].ns);
        std::printf("%-30s %10s %8s\n", "operation", "ns/event", "ratio");
        for (auto& r : rows)
            std::printf("%-30s %10.1f %8.2f\n", r.name, benchstats::Median(r.ns), benchstats::Median(r.ns) / base);
        shutdown(bare[0], SHUT_WR);
        shutdown(lib[0], SHUT_WR);
    }
    close(bare[0]);
    close(bare[1]);
    close(lib[1]);
    delete proto.stream;  // closes lib[0]
    return 0;
}
