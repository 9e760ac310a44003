/*
 * Drives ConsoleSession from the client side and checks its statuses, its listener calls and the
 * bytes it writes. The login tests run it against a scripted peer on the loopback interface, or a
 * socket in memory. The frame loop tests hand it a memory socket and buffers, feed encoded updates
 * and call Step once per message. A listener records what the host is told, while the written
 * bytes are parsed back into update requests. Frames are numbered from 0 in feeding order, and
 * much of the checking rests on which request or record belongs to which number.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "MemSocket.h"
#include "encoders/UpdateMessage.h"
#include "encoders/VideoEncoder.h"
#include "base/ErrMsg.h"
#include "session/ConsoleSession.h"
#include "session/RecordingDecoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using corvane::ConsoleSession;
using corvane::LoginStatus;

// Twelve bytes with the newline, which is also how much the scripts read back as the client's own
// version.
const Bytes kVersion = {'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n'};

// Twenty zero bytes stand for the screen size and pixel format, then come a big-endian name length
// of 3 and the name without its terminating NUL. With the twelve bytes after the name the message
// is 39 bytes long.
Bytes ServerInit() {
    Bytes b(20, 0);
    const char name[] = "bmc";
    b.insert(b.end(), {0, 0, 0, 3});
    b.insert(b.end(), name, name + 3);
    b.insert(b.end(), {0, 0, 0, 0, 0, 0, 0, 42, 1, 2, 3, 4});
    return b;
}

using Peer = LoopbackPeer;

// Version, one security type, the challenge, and the client's credentials read.
void UpToCredentials(Peer& p, int fd) {
    Peer::Send(fd, kVersion);
    p.Read(12);
    // A count of one, then the type itself; the client answers with the single byte read next.
    Peer::Send(fd, Bytes{1, 16});
    p.Read(1);
    Peer::Send(fd, Bytes(24, 0));
    p.Read(48);
}

// Every way a connection and login can end, told apart.
TEST(ConsoleSessionLogin, FailureReasonsOverLoopback) {
    struct Case {
        const char* name;
        std::function<void(Peer&, int)> script;
        LoginStatus connect;
        LoginStatus login;  // checked when connect is kOk
    } cases[] = {
        {"other protocol's banner",
         [](Peer&, int fd) {
             // Thirteen bytes, one more than a version line, so it is the content that gives the
             // banner away and not a short read.
             Peer::Send(fd, Bytes{'S', 'S', 'H', '-', '2', '.', '0', '-', 'x', 'y', 'z', '\r', '\n'});
         },
         LoginStatus::kNotConsole, LoginStatus::kOk},
        {"no security type",
         [](Peer& p, int fd) {
             Peer::Send(fd, kVersion);
             p.Read(12);
             // A count of zero offers nothing to choose from. No reason text follows, and the
             // status must still be kRejected, not kClosed.
             Peer::Send(fd, Bytes{0});
         },
         LoginStatus::kRejected, LoginStatus::kOk},
        {"closed after the version", [](Peer&, int fd) { Peer::Send(fd, kVersion); }, LoginStatus::kClosed,
         LoginStatus::kOk},
        {"credentials refused",
         [](Peer& p, int fd) {
             UpToCredentials(p, fd);
             // A non-zero four-byte result, then a reason with its four-byte length: 2 and "no".
             Peer::Send(fd, Bytes{0, 0, 0, 1, 0, 0, 0, 2, 'n', 'o'});
         },
         LoginStatus::kOk, LoginStatus::kRefused},
        {"closed after the credentials", UpToCredentials, LoginStatus::kOk, LoginStatus::kClosed},
        {"logged in",
         [](Peer& p, int fd) {
             UpToCredentials(p, fd);
             Peer::Send(fd, Bytes{0, 0, 0, 0});
             // The client sends one byte between the result and the server's init message, so the
             // script takes it before going on.
             p.Read(1);
             Peer::Send(fd, ServerInit());
         },
         LoginStatus::kOk, LoginStatus::kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer([&](Peer& p, int fd) { c.script(p, fd); });
        ConsoleSession s;
        LoginStatus got = s.Connect("127.0.0.1", peer.port());
        EXPECT_EQ(got, c.connect) << corvane::LoginStatusText(got);
        if (got == LoginStatus::kOk) {
            got = s.Login("operator", "secret");
            EXPECT_EQ(got, c.login) << corvane::LoginStatusText(got);
        }
        // Close comes before Join: a script still waiting in a read ends when the client goes,
        // whereas joining first could wait for a client that is itself waiting here.
        s.Close();
        peer.Join();
        if (c.connect == LoginStatus::kNotConsole) {
            EXPECT_TRUE(peer.received.empty()) << "nothing is sent to it";
        }
    }
}

TEST(ConsoleSessionLogin, UnreachableAndBadArguments) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, so the system picks a free one, which getsockname then
    // reads back. The socket stays open until after Connect so that no other process can take the
    // port and listen on it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ConsoleSession s;
    EXPECT_EQ(s.Connect("127.0.0.1", ntohs(a.sin_port)), LoginStatus::kUnreachable);  // bound, not listening
    ::close(fd);
    // An unusable host name is told apart from an unreachable host, even on a session whose last
    // Connect failed.
    EXPECT_EQ(s.Connect(std::string(52, 'h').c_str(), 5900), LoginStatus::kBadArgument);
    ConsoleSession fresh;
    EXPECT_EQ(fresh.Login("a", "b"), LoginStatus::kNotConnected);
}

// A peer that accepts and says nothing: Close from another thread ends the handshake at once
// instead of the 30 s read time-out.
TEST(ConsoleSessionLogin, CloseEndsAHandshakeInProgress) {
    Peer peer([](Peer& p, int) { p.Read(1); });  // waits until the client goes
    ConsoleSession s;
    std::thread closer([&] {
        // The delay lets Connect get as far as waiting for the version, so that Close interrupts a
        // read already in progress.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        s.Close();
    });
    auto t0 = std::chrono::steady_clock::now();
    LoginStatus got = s.Connect("127.0.0.1", peer.port());
    // Joined before the checks, so Close has returned by the time the session is looked at.
    closer.join();
    EXPECT_EQ(got, LoginStatus::kClosed) << corvane::LoginStatusText(got);
    // The limit lies well above the 200 ms delay and well below the 30 s time-out, so a slow
    // machine passes but a Close that wakes nobody does not.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(s.Connection(), nullptr);
}

// A socket whose peer stops answering once its bytes are read.
class StallSocket : public MemSocket {
protected:
    // Without this override an empty MemSocket reads as the end of the stream, which would be a
    // closed connection and not a time-out.
    int NetRecv(unsigned char* buf, int len) override {
        if (pending() == 0) throw ErrMsg(-2, "Socket Read Timeout\n");
        return MemSocket::NetRecv(buf, len);
    }
};

TEST(ConsoleSessionLogin, SilentPeerIsATimeOut) {
    ConsoleSession s;
    // The session takes over the socket, so nothing here deletes it; the pointer is kept only to
    // feed it.
    StallSocket* sock = new StallSocket();
    sock->feed(Bytes(24, 0));  // the challenge, then nothing
    s.AdoptStream(sock, {});
    EXPECT_EQ(s.Login("operator", "secret"), LoginStatus::kTimedOut);
}

// What the host sees of the frame loop.
class Recorder : public corvane::SessionListener {
public:
    explicit Recorder(bool wantsRects) : rects_(wantsRects) {}
    void OnResolution(int w, int h) override { resolutions.push_back({w, h}); }
    void OnChangedBlocks(const UpdateBlock* b, int n, bool full) override {
        // Each report replaces the last one, so after several frames only the newest frame's
        // blocks remain. The rectangles below work the same way.
        blocks.assign(b, b + n);
        fullUpdates += full ? 1 : 0;
        calls++;
        if (onReport) onReport();
    }
    bool WantsChangedRects() const override { return rects_; }
    void OnChangedRects(const corvane::ChangedRect* r, int n) override {
        rects.assign(r, r + n);
        calls++;
        if (onReport) onReport();
    }
    void OnKeepAlive() override { keepAlives++; }
    void OnFrameLoopError(corvane::FrameCall, int code, const char*) override { errors.push_back(code); }

    std::vector<std::pair<int, int>> resolutions;
    std::vector<UpdateBlock> blocks;
    std::vector<corvane::ChangedRect> rects;
    std::vector<int> errors;
    // calls counts block and rectangle reports alike, so it equals the number of frames reported
    // whichever form the host asked for.
    int fullUpdates = 0, calls = 0, keepAlives = 0;
    std::function<void()> onReport;  // when a frame's regions are reported

private:
    bool rects_;
};

// Update requests the session wrote: (incremental, width, height) of each type-3 message.
std::vector<std::vector<int>> Requests(const Bytes& w) {
    std::vector<std::vector<int>> out;
    // A request is ten bytes: type, incremental flag, x, y, width and height, the last four being
    // 16-bit big-endian. For example 3, 1, 0, 0, 0, 0, 0, 40, 0, 24 gives {1, 40, 24}. Other
    // messages are stepped over byte by byte, so the result holds only while none of them contains
    // a byte 3. A request cut short at the end is left out.
    for (size_t i = 0; i + 10 <= w.size();) {
        if (w[i] != 3) {
            i++;
            continue;
        }
        out.push_back({w[i + 1], (w[i + 6] << 8) | w[i + 7], (w[i + 8] << 8) | w[i + 9]});
        i += 10;
    }
    return out;
}

struct FrameFixture {
    static constexpr int kW = 40, kH = 24;  // not multiples of 16: edge tiles are partial
    std::vector<unsigned char> frame = std::vector<unsigned char>(size_t(64) * 64 * 4, 0);
    std::vector<unsigned char> cursor = std::vector<unsigned char>(4096, 0);
    // These are pointers into the two vectors, so the fixture must outlive the session and the
    // vectors must not be resized while it runs.
    corvane::SessionBuffers Buffers() { return {frame.data(), frame.size(), cursor.data(), cursor.size()}; }

    static Bytes Frames(int n) {
        auto enc = bmcsim::CreateEncoder("yarkon", {});
        Bytes all;
        bmcsim::Image prev;
        for (int i = 0; i < n; i++) {
            bmcsim::Image img(kW, kH, 0x102030u * uint32_t(i + 1));
            // The first frame of each call is encoded without a previous image, so a new batch can
            // follow whatever was decoded before. Later ones are encoded against their
            // predecessor, which differs in every pixel: 0x102030, then 0x204060.
            Bytes payload = enc->encode(img, i == 0 ? nullptr : &prev);
            Bytes m = bmcsim::UpdateMessage(kW, kH, enc->encoding(), payload);
            all.insert(all.end(), m.begin(), m.end());
            prev = img;
        }
        return all;
    }
};

// A session over memory with 17 frames waiting.
struct FrameLoop {
    explicit FrameLoop(bool rects) : host(rects), s(&host), sock(new MemSocket()) {
        s.AdoptStream(sock, f.Buffers());
        sock->feed(FrameFixture::Frames(17));
    }
    // The buffers and the listener are declared before the session that points to them, so they
    // are built first and destroyed after it.
    FrameFixture f;
    Recorder host;
    ConsoleSession s;
    MemSocket* sock;
};

TEST(ConsoleSessionFrameLoop, ResolutionBlocksAndRequests) {
    FrameLoop loop(false);
    Recorder& host = loop.host;
    ConsoleSession& s = loop.s;
    MemSocket* sock = loop.sock;

    // Seventeen frames cover the 15 full ones after the new size, 0 to 14, and two ordinary ones,
    // 15 and 16.
    for (int i = 0; i < 17; i++) ASSERT_EQ(s.Step(), 0) << "frame " << i;
    EXPECT_EQ(host.resolutions, (std::vector<std::pair<int, int>>{{FrameFixture::kW, FrameFixture::kH}}));
    EXPECT_EQ(host.calls, 17);
    EXPECT_EQ(host.fullUpdates, 15) << "the frames after a resolution change are repainted whole";
    EXPECT_FALSE(host.blocks.empty());
    EXPECT_EQ(s.FrameCount(), 17);

    // Taking the written bytes also clears them, so the request looked at after Refresh is the
    // first in a new list.
    auto req = Requests(sock->takeWritten());
    ASSERT_EQ(req.size(), 17u);
    for (int i = 0; i < 17; i++) {
        EXPECT_EQ(req[i][0], i < 15 ? 0 : 1) << "request " << i;
        EXPECT_EQ(req[i][1], FrameFixture::kW);
        EXPECT_EQ(req[i][2], FrameFixture::kH);
    }
    s.Refresh();
    sock->feed(FrameFixture::Frames(1));
    ASSERT_EQ(s.Step(), 0);
    EXPECT_EQ(Requests(sock->takeWritten()).at(0)[0], 0) << "after Refresh the request is full";

    sock->feed(Bytes{22, 0});
    int type = 0;
    // Step returns 0 only for a finished frame, so -1 alone does not mean failure; the type tells
    // a keep-alive apart.
    EXPECT_EQ(s.Step(&type), -1) << "a keep-alive finishes no frame";
    EXPECT_EQ(type, 22);
    EXPECT_EQ(host.keepAlives, 1);

    corvane::FrameLayout l = s.Layout();
    EXPECT_EQ(l.width, FrameFixture::kW);
    EXPECT_EQ(l.encoding, 96u);
    // The stride is in pixels, not bytes: 40, not 160.
    EXPECT_EQ(l.rowStride, size_t(FrameFixture::kW));

    // Nothing is left to read. The exact list below also proves that the keep-alive's -1 was not
    // reported as an error.
    EXPECT_EQ(s.Step(), -1);
    EXPECT_EQ(host.errors, (std::vector<int>{-1})) << "the end of the stream is reported once";
}

TEST(ConsoleSessionFrameLoop, MergedRectanglesInsteadOfBlocks) {
    FrameLoop loop(true);
    Recorder& host = loop.host;
    for (int i = 0; i < 17; i++) ASSERT_EQ(loop.s.Step(), 0);
    EXPECT_TRUE(host.blocks.empty()) << "no block list when rectangles are wanted";
    // Every frame changes every pixel: the whole screen, as one rectangle.
    ASSERT_EQ(host.rects.size(), 1u);
    EXPECT_EQ(host.rects[0].x, 0);
    // The rectangle is clipped to the screen: whole 16-pixel tiles would reach 48 by 32.
    EXPECT_EQ(host.rects[0].width, FrameFixture::kW);
    EXPECT_EQ(host.rects[0].height, FrameFixture::kH);
}

// A cut moves a running recording to the next file at a frame boundary: the frame that
// applies it asks for a full update, which opens the new file, and no update falls between.
TEST(ConsoleSessionFrameLoop, CutRecordingLosesNoUpdate) {
    for (bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "requests ahead" : "plain");
        const std::string base = testing::TempDir() + "cut" + std::to_string(::getpid());
        const std::string a = base + "a.rec", b = base + "b.rec";
        FrameLoop loop(true);
        loop.s.SetRequestAhead(ahead);
        auto step = [&](int frames) {
            loop.sock->feed(FrameFixture::Frames(frames));
            for (int i = 0; i < frames; i++) ASSERT_EQ(loop.s.Step(), 0);
        };
        // Uses up the full requests that follow a new size, so any later full request comes from
        // the recording.
        for (int i = 0; i < 17; i++) ASSERT_EQ(loop.s.Step(), 0);
        int hooked = 0;
        auto hook = [](void* n, size_t) { ++*static_cast<int*>(n); };
        CaptureFile* fa = CaptureFile::Create(a.c_str());
        CaptureFile* fb = CaptureFile::Create(b.c_str());
        ASSERT_TRUE(fa != nullptr && fb != nullptr);
        fa->SetRecordHook(hook, &hooked);
        fb->SetRecordHook(hook, &hooked);
        // A refused cut leaves the file with the caller, which is why fb can be offered again
        // below.
        EXPECT_FALSE(loop.s.CutRecording(fb)) << "no recording yet";
        ASSERT_EQ(loop.s.StartRecording(fa), corvane::RecordingStart::kStarted);
        step(1);  // 17 starts it: its request is full
        step(2);  // 18, 19 into a
        ASSERT_TRUE(loop.s.CutRecording(fb));
        EXPECT_FALSE(loop.s.CutRecording(fb)) << "one cut at a time";
        step(1);  // 20 into a; its request is full and its answer opens b
        EXPECT_FALSE(loop.s.CutPending());
        step(2);  // 21, 22 into b
        // Stopping takes effect at the next frame: that one is still recorded, and then the file
        // is closed.
        ASSERT_TRUE(loop.s.StopRecording());
        step(1);  // 23 into b, which is closed
        auto req = Requests(loop.sock->written);
        ASSERT_EQ(req.size(), 24u);
        // The answers to requests 17 and 20 are frames 18 and 21, the first record in each file,
        // so each file starts with a full update.
        for (int i = 17; i < 24; i++) EXPECT_EQ(req[i][0], i == 17 || i == 20 ? 0 : 1) << "request " << i;
        loop.s.Close();
        corvane::RecordingReport ra = corvane::DecodeRecordingFile(a.c_str(), loop.f.frame.size(), nullptr);
        corvane::RecordingReport rb = corvane::DecodeRecordingFile(b.c_str(), loop.f.frame.size(), nullptr);
        EXPECT_EQ(ra.result, corvane::RecordingReport::kComplete);
        EXPECT_EQ(rb.result, corvane::RecordingReport::kComplete);
        // Frames 18, 19 and 20 are in a; 21, 22 and 23 are in b.
        EXPECT_EQ(ra.records, 3);
        EXPECT_EQ(rb.records, 3);
        EXPECT_EQ(hooked, 6) << "the hook sees every record written";
        std::remove(a.c_str());
        std::remove(b.c_str());
    }
}

// With requests ahead each request leaves before its frame is reported, unless the frame's
// finish decides what the request is; the peer gets the same requests and the host the same
// calls as without.
TEST(ConsoleSessionFrameLoop, RequestsAhead) {
    struct Run {
        std::vector<std::vector<int>> requests;
        std::vector<size_t> sentAtReport;  // requests written when each frame was reported
        std::vector<int> steps, errors;
        int calls = 0;
        std::vector<uint8_t> recorded;
    };
    const std::string file = testing::TempDir() + "ahead" + std::to_string(::getpid()) + ".rec";
    auto run = [&](bool ahead) {
        FrameLoop loop(true);
        loop.s.SetRequestAhead(ahead);
        Run r;
        // The written bytes are read without being taken, so the count runs from the first frame
        // and can be compared with the frame's number.
        loop.host.onReport = [&] { r.sentAtReport.push_back(Requests(loop.sock->written).size()); };
        auto step = [&](int frames) {
            loop.sock->feed(FrameFixture::Frames(frames));
            for (int i = 0; i < frames; i++) r.steps.push_back(loop.s.Step());
        };
        for (int i = 0; i < 17; i++) r.steps.push_back(loop.s.Step());  // 0: new size, 1-14: whole frames
        loop.s.Refresh();                                               // 17: full
        step(1);
        EXPECT_EQ(loop.s.StartRecording(file.c_str()), corvane::RecordingStart::kStarted);
        step(2);  // 18 starts the recording with a full request, 19 is recorded
        EXPECT_TRUE(loop.s.StopRecording());
        step(1);  // 20
        loop.sock->failWritesAfter = 0;
        step(1);  // 21: its request cannot be sent
        r.requests = Requests(loop.sock->written);
        r.errors = loop.host.errors;
        r.calls = loop.host.calls;
        loop.s.Close();
        // If the file is missing, recorded stays empty. The check that the plain run's is not
        // empty catches that, as two empty recordings would compare equal.
        if (FILE* f = std::fopen(file.c_str(), "rb")) {
            int c;
            while ((c = std::fgetc(f)) != EOF) r.recorded.push_back(uint8_t(c));
            std::fclose(f);
        }
        std::remove(file.c_str());
        return r;
    };
    const Run plain = run(false), ahead = run(true);

    EXPECT_EQ(ahead.requests, plain.requests);
    // Twenty-two frames are stepped, but the request of frame 21 fails, which leaves requests 0 to
    // 20.
    ASSERT_EQ(plain.requests.size(), 21u);
    EXPECT_EQ(plain.requests[16][0], 1);
    EXPECT_EQ(plain.requests[17][0], 0) << "after Refresh";
    EXPECT_EQ(plain.requests[18][0], 0) << "the recording's first request";
    EXPECT_EQ(ahead.steps, plain.steps);
    EXPECT_EQ(ahead.errors, plain.errors);
    EXPECT_EQ(ahead.errors, (std::vector<int>{-1})) << "the failed send, once";
    EXPECT_EQ(ahead.calls, plain.calls) << "the frame whose request fails is still reported";
    EXPECT_FALSE(plain.recorded.empty());
    EXPECT_EQ(ahead.recorded, plain.recorded);

    ASSERT_EQ(plain.sentAtReport.size(), 22u);
    ASSERT_EQ(ahead.sentAtReport.size(), 22u);
    for (size_t i = 0; i < 22; i++) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        EXPECT_EQ(plain.sentAtReport[i], i);
        // Frames 0 to 14 and 18 wait, because finishing them decides whether the request is full.
        // Frame 17 need not, as Refresh was called before it. So at the report of frame 15 the
        // plain run has written 15 requests and the other 16, while at frame 18 both have written
        // 18.
        bool early = i >= 15 && i != 18 && i != 21;  // 21: sent ahead, but the send failed
        EXPECT_EQ(ahead.sentAtReport[i], early ? i + 1 : i);
    }
}

TEST(ConsoleSessionControls, NothingSentWithoutSession) {
    ConsoleSession s;
    EXPECT_EQ(s.SendKey(4, true).status, corvane::Outcome::kNoSession);
    EXPECT_EQ(s.SendPower(corvane::PowerAction::kReset).status, corvane::Outcome::kNoSession);
    EXPECT_EQ(s.Step(), -1);
    MemSocket* sock = new MemSocket();
    // An adopted stream is enough to send controls; neither a login nor frame buffers are needed.
    s.AdoptStream(sock, {});
    EXPECT_TRUE(s.SendPower(corvane::PowerAction::kReset).ok());
    EXPECT_TRUE(s.SendKeepAliveAck().ok());
    // Two bytes for each message in the order of the calls, and nothing from the attempts made
    // before there was a stream.
    EXPECT_EQ(sock->takeWritten(), (Bytes{26, 2, 22, 1}));
    // From here writes fail, and the outcome must be kFailed with the error's code, distinct from
    // having no session.
    sock->failWritesAfter = 0;
    corvane::Outcome o = s.SendKey(4, true);
    EXPECT_EQ(o.status, corvane::Outcome::kFailed);
    EXPECT_EQ(o.code, -1);
}

}  // namespace
