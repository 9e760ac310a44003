// A native program's use of the session core against the real simulator: log in with the
// program's own frame buffer, run the frame loop, send input and power, close from another
// thread while the loop waits in the socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "encoders/UpdateMessage.h"
#include "encoders/VideoEncoder.h"
#include "protocol/HostCallbacks.h"
#include "session/ConsoleSession.h"
#include "session/RecordingDecoder.h"
#include "video/RMDecoder.h"

namespace {

using corvane::ConsoleSession;
using corvane::LoginStatus;
using corvane::RecordingReport;

// bmcsim as a child on a free loopback port; its output is collected for the checks.
class Simulator {
public:
    // Starts the child and returns once its port is known or the wait is over. It throws nothing
    // on failure: if pipe, fork or exec fails, or the port line does not come, port() stays 0,
    // which the tests check first.
    explicit Simulator(std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(out[0]);
            setenv("BMCSIM_PASSWORD", "pw-session-core", 1);
            // Port 0 lets the system pick a free port, which is read back from the output below;
            // the test's own arguments come last.
            std::vector<std::string> all = {BMCSIM_PATH, "--port",         "0", "--user", "operator", "--keepalive",
                                            "0",         "--boot-step-ms", "0"};
            all.insert(all.end(), args.begin(), args.end());
            // argv points into the strings of all, so it is built after the last insert, which
            // could move them. execv needs the closing null pointer.
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only if execv fails. _exit skips the exit handlers and buffered output
            // inherited from the test process.
            _exit(127);
        }
        // While the parent held a write end, the pipe would never report its end. Once it is
        // closed, a child that dies early makes each poll return at once, and the wait below is
        // short.
        close(out[1]);
        fd_ = out[0];
        // Pump reads until nothing is left; on a blocking pipe its last read would hang.
        fcntl(fd_, F_SETFL, O_NONBLOCK);
        for (int i = 0; i < 100 && port_ == 0; i++) {
            Pump(100);
            size_t at = log_.find("listening on ");
            if (at != std::string::npos) {
                size_t colon = log_.find(':', at), nl = log_.find('\n', at);
                // The number is taken only when its newline has arrived, since a read may end
                // inside it: the 45 of 45123 would otherwise pass as the port.
                if (colon != std::string::npos && nl != std::string::npos) port_ = std::atoi(log_.c_str() + colon + 1);
            }
        }
    }
    ~Simulator() {
        // pid_ is -1 if no child was started, and kill with -1 would signal every process this
        // user may signal. The wait reaps the child, so no zombie stays behind.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }
    // Waits up to ms for text in the simulator's output.
    bool Await(const std::string& text, int ms) {
        // Searches the whole log each time, so text that came earlier counts too and the order of
        // events is not checked. The search after the loop covers what the last Pump brought in.
        for (int waited = 0; waited < ms; waited += 20) {
            if (log_.find(text) != std::string::npos) return true;
            Pump(20);
        }
        return log_.find(text) != std::string::npos;
    }
    const std::string& log() const { return log_; }

private:
    // One wait of up to ms, then everything the pipe holds. Output is read nowhere else, so log()
    // is only as fresh as the constructor or the last Await.
    void Pump(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return;
        char buf[4096];
        ssize_t n;
        while ((n = read(fd_, buf, sizeof buf)) > 0) log_.append(buf, size_t(n));
    }
    pid_t pid_ = -1;
    int fd_ = -1;
    int port_ = 0;
    std::string log_;
};

class Host : public corvane::SessionListener {
public:
    void OnResolution(int w, int h) override {
        width = w;
        height = h;
    }
    bool WantsChangedRects() const override { return true; }
    void OnChangedRects(const corvane::ChangedRect*, int n) override { rects += n; }
    void OnViewerConfig(int id, const unsigned char*) override { sessionId = id; }
    int width = 0, height = 0, rects = 0, sessionId = -1;
};

TEST(SessionWithSimulator, OwnBufferFramesInputPowerAndClose) {
    Simulator sim({"--encoding", "yarkon", "--size", "320x200", "--session-id", "77"});
    ASSERT_GT(sim.port(), 0) << sim.log();
    Host host;
    ConsoleSession s(&host);
    std::vector<unsigned char> frame(size_t(640) * 480 * 4), cursor(20 + 4096 * 4);
    // The wrong password comes first, so the same session object must be usable again after a
    // refused login and Close.
    ASSERT_EQ(s.Open("127.0.0.1", sim.port(), "operator", "wrong",
                     {frame.data(), frame.size(), cursor.data(), cursor.size()}),
              LoginStatus::kRefused);
    s.Close();

    Simulator sim2({"--encoding", "yarkon", "--size", "320x200", "--session-id", "77"});
    ASSERT_GT(sim2.port(), 0) << sim2.log();
    ASSERT_EQ(s.Open("127.0.0.1", sim2.port(), "operator", "pw-session-core",
                     {frame.data(), frame.size(), cursor.data(), cursor.size()}),
              LoginStatus::kOk);
    // No step has run yet, so the listener must have been told during Open.
    EXPECT_EQ(host.sessionId, 77);
    s.Refresh();
    s.RequestUpdate();
    int frames = 0;
    // Only a step that returns 0 counts as a frame; the cap of 200 steps ends the loop when too
    // few of them do.
    for (int i = 0; i < 200 && frames < 5; i++)
        if (s.StepAndFinish() == 0) frames++;
    EXPECT_EQ(frames, 5);
    EXPECT_EQ(host.width, 320);
    EXPECT_EQ(host.height, 200);
    EXPECT_GE(host.rects, 5);
    EXPECT_EQ(s.Layout().rowStride, 320u);
    bool drawn = false;
    for (size_t i = 0; i < size_t(320) * 200 * 4 && !drawn; i++) drawn = frame[i] != 0;
    EXPECT_TRUE(drawn) << "nothing reached the program's frame buffer";

    EXPECT_TRUE(s.SendKey(0x04, true).ok());
    EXPECT_TRUE(s.SendKey(0x04, false).ok());
    EXPECT_TRUE(s.SendPointer(10, 20, 1, 0).ok());
    EXPECT_TRUE(s.SendPower(corvane::PowerAction::kReset).ok());
    // ok() speaks for this side only, so the simulator's log must show the events as well: key
    // 0x04 appears as eight hex digits and kReset as action 2.
    EXPECT_TRUE(sim2.Await("key down=1 key=0x00000004", 3000)) << sim2.log();
    EXPECT_TRUE(sim2.Await("x=10 y=20", 3000)) << sim2.log();
    EXPECT_TRUE(sim2.Await("power action=2", 3000)) << sim2.log();

    // Close from another thread ends a running frame loop, wherever it waits.
    std::thread loop([&] {
        // The loop normally ends when Close makes Connection null; the deadline stops it from
        // stepping on for good if that does not happen.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (s.Connection() != nullptr && std::chrono::steady_clock::now() < end) s.StepAndFinish();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto t0 = std::chrono::steady_clock::now();
    s.Close();
    loop.join();
    // t0 is taken before Close, so the limit covers Close and the loop's way out. It is well below
    // the loop's own ten seconds, so a loop that ended only by its deadline would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(s.SendKey(0x04, true).status, corvane::Outcome::kNoSession);
}

// A new session at the size of the one before gets no size announcement: the layout must
// still follow the encoding of the frames now in the buffer (the two ASPEED formats keep
// their unused byte at opposite ends of the pixel).
TEST(SessionWithSimulator, LayoutFollowsTheLatestEncodingAcrossSessionsOfOneSize) {
    Host host;
    ConsoleSession s(&host);
    std::vector<unsigned char> frame(size_t(640) * 480 * 4), cursor(20 + 4096 * 4);
    struct Step {
        const char* encoding;
        uint32_t number;
        ::PixelOrder order;
    };
    // The first format comes again at the end, so the layout has to change both ways, from 87 to
    // 88 and back, while the size stays the same.
    for (const Step& step : {Step{"ast2100", 87, ::PixelOrder::kXBGR}, Step{"astjpeg", 88, ::PixelOrder::kBGRX},
                             Step{"ast2100", 87, ::PixelOrder::kXBGR}}) {
        Simulator sim({"--encoding", step.encoding, "--size", "320x200"});
        ASSERT_GT(sim.port(), 0) << sim.log();
        ASSERT_EQ(s.Open("127.0.0.1", sim.port(), "operator", "pw-session-core",
                         {frame.data(), frame.size(), cursor.data(), cursor.size()}),
                  LoginStatus::kOk);
        s.Refresh();
        s.RequestUpdate();
        int frames = 0;
        for (int i = 0; i < 200 && frames < 3; i++)
            if (s.StepAndFinish() == 0) frames++;
        ASSERT_EQ(frames, 3) << step.encoding;
        corvane::FrameLayout l = s.Layout();
        EXPECT_EQ(l.encoding, step.number) << step.encoding;
        EXPECT_EQ(l.order, step.order) << step.encoding;
        EXPECT_EQ(l.width, 320) << step.encoding;
        s.Close();
    }
}

// The viewer can decode a recording offline while a live session is open (or after one). The
// offline decode must neither borrow the live screen's decoder (built on the live buffers),
// nor free or replace it, nor take the device hooks from the live session: closing the lost
// live session afterwards frees its decoder exactly once.
TEST(SessionWithSimulator, OfflineDecodeLeavesTheLiveSessionAlone) {
    // A small recording of another encoding than the live one, or of the same.
    auto recording = [](const char* encoder) {
        auto enc = bmcsim::CreateEncoder(encoder, {});
        std::vector<uint8_t> all;
        bmcsim::Image prev;
        for (int i = 0; i < 3; i++) {
            bmcsim::Image img(64, 48, 0x305070u + 0x020406u * uint32_t(i));
            for (int x = 0; x < 64; x++) img.at(x, i * 7) = 0xFFFFFFu;
            std::vector<uint8_t> m =
                bmcsim::UpdateMessage(64, 48, enc->encoding(), enc->encode(img, i ? &prev : nullptr));
            all.insert(all.end(), m.begin(), m.end());
            prev = img;
        }
        return all;
    };
    const size_t kOfflineBytes = size_t(64) * 64 * 4;
    enum When { kBeforeLive, kWhileFramesRun, kAfterLost };
    struct Case {
        const char* name;
        const char* offlineEncoder;
        When when;
    } cases[] = {
        {"offline first", "ast2100", kBeforeLive},
        {"offline on another thread while live frames run", "ast2100", kWhileFramesRun},
        {"offline during a lost session, other encoding", "ast2100", kAfterLost},
        {"offline during a lost session, same encoding", "yarkon", kAfterLost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handle is shared by the whole process, so each case must start with none; the last
        // check of the case before makes sure of that.
        ASSERT_EQ(RMDecoder::DecoderHandle, nullptr);
        const std::vector<uint8_t> file = recording(c.offlineEncoder);
        std::vector<unsigned char> alone;
        RecordingReport ref = corvane::DecodeRecording(file.data(), file.size(), kOfflineBytes, {}, &alone);
        ASSERT_EQ(ref.result, RecordingReport::kComplete) << ref.badReason;
        auto offline = [&] {
            // Works on a vector of its own and only reads file and alone, so it can run on another
            // thread beside the live frames.
            std::vector<unsigned char> got;
            RecordingReport r = corvane::DecodeRecording(file.data(), file.size(), kOfflineBytes, {}, &got);
            EXPECT_EQ(r.result, RecordingReport::kComplete) << r.badReason;
            EXPECT_EQ(r.decoded, 3);
            EXPECT_TRUE(got == alone) << "the offline picture differs from the one decoded alone";
        };
        if (c.when == kBeforeLive) offline();

        class Cursors : public Host {
        public:
            void OnCursor() override { cursors++; }
            int cursors = 0;
        } host;
        auto live = std::make_unique<ConsoleSession>(&host);
        std::vector<unsigned char> frame(size_t(640) * 480 * 4), cursor(20 + 4096 * 4);
        auto sim = std::make_unique<Simulator>(std::vector<std::string>{"--encoding", "yarkon", "--size", "320x200"});
        ASSERT_GT(sim->port(), 0) << sim->log();
        ASSERT_EQ(live->Open("127.0.0.1", sim->port(), "operator", "pw-session-core",
                             {frame.data(), frame.size(), cursor.data(), cursor.size()}),
                  LoginStatus::kOk);
        live->Refresh();
        live->RequestUpdate();
        auto frames = [&](int n) {
            int got = 0;
            for (int i = 0; i < 200 && got < n; i++)
                if (live->StepAndFinish() == 0) got++;
            return got;
        };
        ASSERT_EQ(frames(3), 3);
        const RMDecoder* liveDecoder = RMDecoder::DecoderHandle;
        ASSERT_NE(liveDecoder, nullptr) << "the live session built no decoder";
        if (c.when == kWhileFramesRun) {
            std::thread other(offline);
            // EXPECT and not ASSERT, which would return here and destroy a thread not yet joined,
            // ending the process.
            EXPECT_EQ(frames(5), 5);
            other.join();
        }
        sim.reset();  // the session is lost
        int failed = 0;
        // Messages that arrived before the loss may still give good steps, so the three failures
        // may be spread over up to 50 steps.
        for (int i = 0; i < 50 && failed < 3; i++)
            if (live->StepAndFinish() != 0) failed++;
        ASSERT_EQ(failed, 3);

        // Taken once the live frames have stopped, so a later difference can only come from the
        // offline decode.
        const std::vector<unsigned char> before = frame;
        if (c.when == kAfterLost) offline();
        EXPECT_EQ(RMDecoder::DecoderHandle, liveDecoder) << "the offline decode replaced or freed the live decoder";
        EXPECT_TRUE(frame == before) << "the offline decode wrote into the live frame buffer";
        ::getQuickCursor();
        // Exactly one: the call above must reach this host, and nothing before it may have raised
        // a cursor.
        EXPECT_EQ(host.cursors, 1) << "the device hooks no longer reach the live session";

        live->Close();
        live.reset();
        EXPECT_EQ(RMDecoder::DecoderHandle, nullptr) << "the live decoder outlived its session";
    }
}

}  // namespace
