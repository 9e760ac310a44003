// Client side of the gateway benchmarks (bench/gateway.sh), on libvncclient.
//
//   gateway_client latency GATEWAY-BINARY PASSWORD-FILE BMC-PASSWORD-FILE SIM-PORT CHANGES [VIEWERS]
//       starts the gateway against a relay in front of the simulator, then makes CHANGES
//       changes (a character typed on the simulated login line, then removed), timing the
//       first byte of the simulator's answer to the changed pixels in this client's frame;
//       VIEWERS-1 more clients (default none) watch the same console meanwhile
//   gateway_client fps GATEWAY-PORT PASSWORD-FILE CLIENTS SECONDS GATEWAY-PID [nopaint]
//       CLIENTS clients at once; frames per second each and the gateway's CPU per client;
//       nopaint: the clients read and unpack every rectangle but neither decode JPEG nor
//       paint, so that many of them on one machine measure the gateway, not themselves
//   gateway_client bytes GATEWAY-PORT PASSWORD-FILE ENCODINGS SECONDS
//       one client asking for ENCODINGS through a counting relay: bytes per frame
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <rfb/rfbclient.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Read once in main from the first line of the password file, before a client opens; GetPassword
// hands out copies.
std::string g_password;

// The clock is monotonic and shared by all threads, so a stamp taken in a relay thread can be
// subtracted from one taken in the client's.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// A loopback TCP relay; notes when the first chunk towards the client passes after arm(),
// and counts the bytes towards the client.
class Relay {
public:
    // The address keeps port 0, so the kernel picks a free port and getsockname reads it back. The
    // socket already listens when the constructor returns, so port() can be connected to at once.
    explicit Relay(int target) : target_(target) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 4);
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        std::thread([this] { acceptLoop(); }).detach();
    }
    int port() const { return port_; }
    // first_ is cleared before armed_ is set. In the other order a chunk could be stamped in
    // between and its time then wiped.
    void arm() {
        first_ = 0;
        armed_ = true;
    }
    // Zero means that no chunk has passed towards the client since arm().
    int64_t first() const { return first_.load(); }
    uint64_t down() const { return down_.load(); }

private:
    static int Connect(int port) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // Each accepted client gets its own connection to the target and two pump threads, one per
    // direction. If the target refuses, that client is closed and the loop goes on accepting.
    void acceptLoop() {
        for (;;) {
            int c = ::accept(listen_, nullptr, nullptr);
            if (c < 0) return;
            int s = Connect(target_);
            if (s < 0) {
                ::close(c);
                continue;
            }
            int one = 1;
            // Without this, small messages could be held back to be merged, and the relay would
            // add its own delay to the measured time.
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::thread([this, c, s] { pump(c, s, false); }).detach();
            std::thread([this, c, s] { pump(s, c, true); }).detach();
        }
    }
    // Copies one direction until end of stream or an error. At the end it shuts down only the
    // sending side of the other socket, so the opposite direction can still finish.
    void pump(int from, int to, bool towardsClient) {
        std::vector<char> buf(1 << 16);
        for (;;) {
            ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            if (towardsClient) {
                // exchange() takes the flag exactly once, so just the first chunk after arm() is
                // stamped. The stamp comes before the chunk is forwarded.
                if (armed_.exchange(false)) first_ = NowNs();
                down_ += uint64_t(n);
            }
            // send() may accept only part of the chunk, so the rest is retried from off.
            // MSG_NOSIGNAL turns a closed peer into an error return instead of a signal that would
            // end the process.
            for (ssize_t off = 0; off < n;) {
                ssize_t w = ::send(to, buf.data() + off, size_t(n - off), MSG_NOSIGNAL);
                if (w <= 0) return;
                off += w;
            }
        }
        ::shutdown(to, SHUT_WR);
    }
    int target_, listen_ = -1, port_ = 0;
    std::atomic<bool> armed_{false};
    std::atomic<int64_t> first_{0};
    std::atomic<uint64_t> down_{0};
};

void Quiet(const char*, ...) {}

__attribute__((format(printf, 1, 2))) void Loud(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

// libvncclient frees the string it gets, so it must be a heap copy and not g_password's own
// buffer.
char* GetPassword(rfbClient*) { return strdup(g_password.c_str()); }

// Written by the thread that pumps the client and read by the measuring thread, hence the atomics.
// The client keeps a pointer to it, so it must stay in place for as long as the client lives.
struct ClientStats {
    std::atomic<int> frames{0};
    std::atomic<bool> failed{false};
};

// libvncclient calls this at the end of each framebuffer update, so one update counts as one frame
// however many rectangles it has.
void Finished(rfbClient* c) {
    // The address of GetPassword serves only as a unique key for the client data; Open stores the
    // pointer under the same key.
    auto* s = static_cast<ClientStats*>(rfbClientGetClientData(c, reinterpret_cast<void*>(&GetPassword)));
    if (s) s->frames++;
}

// Runs during connection set-up and again when the server changes the size. Four bytes per pixel
// match the format asked for in Open, and the new buffer starts out all zero.
rfbBool Resize(rfbClient* c) {
    std::free(c->frameBuffer);
    c->frameBuffer = static_cast<uint8_t*>(std::calloc(size_t(c->width) * c->height, 4));
    return c->frameBuffer != nullptr;
}

// Must be set before Open, which reads it once per client to choose the drawing hooks.
bool g_noPaint = false;
void NoFill(rfbClient*, int, int, int, int, uint32_t) {}
void NoBitmap(rfbClient*, const uint8_t*, int, int, int, int) {}
// TRUE reports the rectangle as handled; FALSE would make the message count as failed.
rfbBool NoJpeg(rfbClient*, const uint8_t*, int, int, int, int, int) { return TRUE; }

// Returns a connected client, or null. rfbInitClient frees the client itself when it fails, so
// callers have nothing to clean up then.
rfbClient* Open(int port, const char* encodings, ClientStats* stats) {
    // 8 bits per sample, 3 samples and 4 bytes per pixel.
    rfbClient* c = rfbGetClient(8, 3, 4);
    if (g_noPaint) {
        c->GotFillRect = NoFill;
        c->GotBitmap = NoBitmap;
        c->GotJpeg = NoJpeg;
    }
    // The hooks must be in place before rfbInitClient, which already asks for the password and
    // allocates the frame buffer.
    c->GetPassword = GetPassword;
    c->MallocFrameBuffer = Resize;
    c->canHandleNewFBSize = TRUE;
    c->FinishedFrameBufferUpdate = Finished;
    c->appData.encodingsString = strdup(encodings);
    c->appData.compressLevel = 1;
    c->appData.qualityLevel = 7;
    c->appData.useRemoteCursor = TRUE;  // the cursor drawn locally, as viewers do
    c->serverHost = strdup("127.0.0.1");
    c->serverPort = port;
    rfbClientSetClientData(c, reinterpret_cast<void*>(&GetPassword), stats);
    int argc = 1;
    char name[] = "gateway_client";
    char* argv[] = {name, nullptr};
    if (!rfbInitClient(c, &argc, argv)) return nullptr;
    return c;
}

// One message if there is one within ms; false when the connection failed.
bool PumpOnce(rfbClient* c, int usec) {
    // Bytes already read into the client's own buffer don't show up in a wait on the socket, so
    // they are checked first; otherwise a complete message could sit there until more data came.
    // The wait is in microseconds: 20000 is 20 ms.
    int r = c->buffered > 0 ? 1 : WaitForMessage(c, unsigned(usec));
    if (r < 0) return false;
    if (r > 0) return HandleRFBServerMessage(c);
    return true;
}

// Nearest-rank percentile; v must not be empty. With 10 samples, p = 0.5 gives ceil(5) - 1 = 4,
// the fifth smallest, and p = 0.99 gives ceil(9.9) - 1 = 9, the largest. The vector is a copy, so
// sorting leaves the caller's order alone.
double Pct(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = size_t(std::max(0.0, std::ceil(p * double(v.size())) - 1));
    return v[std::min(i, v.size() - 1)];
}

// The relay sits between the simulator and the gateway, so its stamp marks when the answer reaches
// the gateway's side. The measured client counts as one of the viewers, so viewers = 1 starts no
// others.
int Latency(int gwPort, int viewers, int changes, Relay& relay) {
    // The other viewers, each handling its updates on a thread of its own.
    std::vector<ClientStats> others(static_cast<size_t>(std::max(0, viewers - 1)));
    std::vector<rfbClient*> oc;
    for (auto& st : others) {
        rfbClient* o = Open(gwPort, "tight zrle hextile raw", &st);
        if (!o) return 1;
        oc.push_back(o);
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> pumps;
    for (rfbClient* o : oc)
        pumps.emplace_back([o, &stop] {
            while (!stop.load())
                if (!PumpOnce(o, 20000)) break;
        });
    // Cleans up on every return from here on. The threads are stopped and joined before their
    // clients are freed, because they use them; a thread still joinable when destroyed would end
    // the process.
    struct Joiner {
        std::atomic<bool>& stop;
        std::vector<std::thread>& pumps;
        std::vector<rfbClient*>& oc;
        ~Joiner() {
            stop = true;
            for (auto& t : pumps) t.join();
            for (rfbClient* o : oc) rfbClientCleanup(o);
        }
    } joiner{stop, pumps, oc};
    ClientStats stats;
    rfbClient* c = Open(gwPort, "tight zrle hextile raw", &stats);
    if (!c) return 1;
    auto until = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < until) PumpOnce(c, 20000);  // first frame and the boot settle
    size_t bytes = size_t(c->width) * c->height * 4;
    std::vector<uint8_t> before(bytes);
    std::vector<double> lat;
    int missed = 0;
    for (int i = 0; i < changes; i++) {
        // Alternating keeps the login line between two states, so it doesn't grow with the number
        // of changes.
        uint32_t key = (i % 2 == 0) ? 'x' : 0xFF08;  // type, then take it away
        // The snapshot and arm() must both come before the keys are sent, or a fast answer could
        // pass unstamped or already be part of the snapshot.
        std::memcpy(before.data(), c->frameBuffer, bytes);
        relay.arm();
        SendKeyEvent(c, key, TRUE);
        SendKeyEvent(c, key, FALSE);
        auto end = Clock::now() + std::chrono::seconds(2);
        bool seen = false;
        while (Clock::now() < end) {
            if (!PumpOnce(c, 5000)) return 1;
            // Compared after every pump, so the time is taken at the first message that alters a
            // pixel, not at the end of the whole change.
            if (std::memcmp(before.data(), c->frameBuffer, bytes) != 0) {
                int64_t t = NowNs();
                // The key's way to the simulator is left out, as the time starts at the relay's
                // stamp. A stamp of 5,000,000 ns and pixels at 7,500,000 ns give 2.5 ms. Without a
                // stamp the change adds no sample, yet counts as seen.
                if (relay.first() != 0) lat.push_back(double(t - relay.first()) / 1e6);
                seen = true;
                break;
            }
        }
        if (!seen) missed++;
        // Let the rest of this change arrive before the next one.
        auto settle = Clock::now() + std::chrono::milliseconds(60);
        while (Clock::now() < settle) PumpOnce(c, 5000);
    }
    rfbClientCleanup(c);
    if (lat.empty()) {
        std::printf("latency: no change seen\n");
        return 1;
    }
    std::printf(
        "viewers %2d: gateway latency over %zu changes (simulator's first byte to pixels in a libvncclient "
        "client): median %.2f ms, p99 %.2f ms%s\n",
        viewers, lat.size(), Pct(lat, 0.5), Pct(lat, 0.99), missed ? " (some changes not seen)" : "");
    return 0;
}

// User plus system time of the process in clock ticks, or 0 if its stat file can't be read.
uint64_t CpuTicks(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or parentheses, so
    // splitting starts after the last one.
    auto close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> f;
    size_t p = close + 2;
    while (p < s.size()) {
        auto e = s.find(' ', p);
        // For the last field e is npos, and substr cuts the huge length down to the end of the
        // string.
        f.push_back(s.substr(p, e - p));
        if (e == std::string::npos) break;
        p = e + 1;
    }
    // f[0] is the third field of the stat line, the state, so f[11] and f[12] are fields 14 and
    // 15, utime and stime.
    return f.size() > 13 ? std::stoull(f[11]) + std::stoull(f[12]) : 0;
}

// All clients are connected before the first thread starts. Frame counts and CPU ticks are read at
// both ends of the same interval, so connecting and warming up are left out.
int Fps(int gwPort, int clients, int seconds, int gwPid) {
    std::vector<ClientStats> stats(static_cast<size_t>(clients));
    std::vector<rfbClient*> cs;
    for (int i = 0; i < clients; i++) {
        rfbClient* c = Open(gwPort, "tight zrle hextile raw", &stats[size_t(i)]);
        if (!c) return 1;
        cs.push_back(c);
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // The client and its stats are captured by value, since i moves on while the threads run.
    for (size_t i = 0; i < cs.size(); i++)
        threads.emplace_back([c = cs[i], s = &stats[i], &stop] {
            while (!stop.load())
                if (!PumpOnce(c, 20000)) {
                    s->failed = true;
                    break;
                }
        });
    std::this_thread::sleep_for(std::chrono::seconds(2));  // warm up
    std::vector<int> f0;
    for (auto& s : stats) f0.push_back(s.frames.load());
    uint64_t cpu0 = CpuTicks(gwPid);
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // The elapsed time is measured, as the sleep can last longer than asked. A count going from
    // 100 to 400 in 10 s gives 30 frames/s.
    double dt = std::chrono::duration<double>(Clock::now() - t0).count();
    uint64_t cpu1 = CpuTicks(gwPid);
    std::vector<double> fps;
    for (size_t i = 0; i < stats.size(); i++) fps.push_back((stats[i].frames.load() - f0[i]) / dt);
    stop = true;
    // Joining comes first: the threads use the clients until they end, and may still set failed,
    // which is read below.
    for (auto& t : threads) t.join();
    for (rfbClient* c : cs) rfbClientCleanup(c);
    // 150 ticks at 100 per second over 5 s are 1.5 s of CPU, or 30%. Several busy cores can take
    // this above 100%.
    double cpu = double(cpu1 - cpu0) / double(sysconf(_SC_CLK_TCK)) / dt * 100.0;
    int failed = 0;
    for (auto& s : stats) failed += s.failed.load() ? 1 : 0;
    if (failed > 0) std::printf("clients %2d: %d of them lost the connection or failed to decode\n", clients, failed);
    double mean = 0;
    for (double v : fps) mean += v;
    mean /= double(fps.size());
    std::printf(
        "clients %2d: %.1f frames/s per client (min %.1f, max %.1f); gateway CPU %.0f%% in all, %.1f%% "
        "per client\n",
        clients, mean, *std::min_element(fps.begin(), fps.end()), *std::max_element(fps.begin(), fps.end()), cpu,
        cpu / clients);
    return 0;
}

// Here the relay stands between the gateway and the client, so down() counts what the gateway
// sends: protocol headers as well as pixels.
int Bytes(int gwPort, const char* encodings, int seconds) {
    Relay relay(gwPort);
    ClientStats stats;
    rfbClient* c = Open(relay.port(), encodings, &stats);
    if (!c) return 1;
    auto warm = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < warm) PumpOnce(c, 20000);
    // Taken after the warm-up second, so the handshake and the updates of that second are not
    // counted.
    uint64_t b0 = relay.down();
    int f0 = stats.frames.load();
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end)
        if (!PumpOnce(c, 20000)) break;
    uint64_t bytes = relay.down() - b0;
    int frames = stats.frames.load() - f0;
    std::printf("encodings \"%s\": %d frames of %dx%d, %.0f bytes per frame (raw pixels: %d)\n", encodings, frames,
                c->width, c->height, frames ? double(bytes) / frames : 0.0, c->width * c->height * 4);
    rfbClientCleanup(c);
    return 0;
}

// Starts the gateway against the relay; its port once it has logged in, 0 on failure.
int StartGateway(const char* binary, const char* clientPw, const char* bmcPw, int bmcPort, pid_t* pid) {
    // Carries the gateway's standard output to this process, which learns the port and the login
    // from it.
    int out[2];
    if (::pipe(out) != 0) return 0;
    std::string port = std::to_string(bmcPort);
    *pid = ::fork();
    if (*pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        // Port 0 leaves the choice of port to the system, so it has to be read from the gateway's
        // output.
        execl(binary, binary, "--host", "127.0.0.1", "--port", port.c_str(), "--password-file", bmcPw,
              "--client-password-file", clientPw, "--listen", "127.0.0.1:0", static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the parent's exit handlers and buffered output,
        // which the child inherited; the parent then sees the pipe end.
        _exit(127);
    }
    ::close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[512];
    int gw = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // The number follows the last colon, since the address before it is set off by colons too:
        // a line ending in ":5901" gives 5901.
        if (const char* p = std::strstr(line, ": listening on ")) gw = std::atoi(std::strrchr(p, ':') + 1);
        if (std::strstr(line, "logged in")) break;
    }
    // The rest of its output is not needed; keep the pipe drained.
    std::thread([f] {
        // A full pipe would block the gateway in its next write. The thread keeps reading until
        // the gateway closes its end.
        char buf[512];
        while (std::fgets(buf, sizeof buf, f) != nullptr) {
        }
    }).detach();
    return gw;
}

}  // namespace

int main(int argc, char** argv) {
    rfbClientLog = rfbClientErr = Quiet;
    if (std::getenv("GATEWAY_CLIENT_VERBOSE") != nullptr) rfbClientLog = rfbClientErr = Loud;
    if (argc < 4) {
        std::fprintf(stderr, "usage: see bench/gateway_client.cpp\n");
        return 1;
    }
    std::string mode = argv[1];
    // The third argument is the client password file in every mode, while the second is a binary
    // for latency and a port for the others.
    std::ifstream pf(argv[3]);
    std::getline(pf, g_password);
    if (mode == "latency" && (argc == 7 || argc == 8)) {
        // Created before the gateway starts, because the gateway is given the relay's port as its
        // server.
        Relay relay(std::atoi(argv[5]));
        pid_t pid = 0;
        int gw = StartGateway(argv[2], argv[3], argv[4], relay.port(), &pid);
        int viewers = argc == 8 ? std::max(1, std::atoi(argv[7])) : 1;
        int rc = gw > 0 ? Latency(gw, viewers, std::atoi(argv[6]), relay) : 1;
        // Sent only after Latency has returned, when its clients are already closed.
        if (pid > 0) ::kill(pid, SIGTERM);
        return rc;
    }
    int gw = std::atoi(argv[2]);
    if (mode == "fps" && (argc == 7 || (argc == 8 && std::string(argv[7]) == "nopaint"))) {
        g_noPaint = argc == 8;
        return Fps(gw, std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
    }
    if (mode == "bytes" && argc == 6) return Bytes(gw, argv[4], std::atoi(argv[5]));
    std::fprintf(stderr, "usage: see bench/gateway_client.cpp\n");
    return 1;
}
