/*
 * Checks the path of a console recording, from the option texts that limit it to the files left on
 * disk, along with the readers for what a viewer sends. The recorder tests share one pattern:
 * open() prepares the folder, begin() hands a file to a fake console, afterStep() follows each
 * record and may ask for a cut, and end() and flush() come before the files are examined. The fake
 * console owns the files it is given and changes to a new one only at its next record. Recordings
 * are then decoded again to prove that they hold whole records.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "ConsoleSource.h"
#include "../../tools/gateway/Options.h"
#include "Playback.h"
#include "Recorder.h"
#include "encoders/UpdateMessage.h"
#include "encoders/VideoEncoder.h"
#include "protocol/CaptureFile.h"
#include "session/MemorySource.h"
#include "session/RecordingDecoder.h"

using namespace gateway;

namespace {

TEST(RecordLimits, DurationsAndSizes) {
    // A bare number counts seconds or bytes, and just one unit letter may follow. Two rows probe
    // overflow: the 20-digit duration exceeds int64_t before any scaling, while the digits of
    // 9999999999T fit but their product with 2^40 does not.
    struct {
        const char* text;
        bool size;
        bool ok;
        int64_t want;
    } rows[] = {
        {"90", false, true, 90},
        {"90s", false, true, 90},
        {"30m", false, true, 1800},
        {"2h", false, true, 7200},
        {"7d", false, true, 7 * 86400},
        {"0", false, false, 0},
        {"", false, false, 0},
        {"5x", false, false, 0},
        {"m", false, false, 0},
        {"1h30m", false, false, 0},
        {"-5s", false, false, 0},
        {"99999999999999999999d", false, false, 0},
        {"512K", true, true, 512 * 1024},
        {"100M", true, true, int64_t(100) << 20},
        {"2G", true, true, int64_t(2) << 30},
        {"4096", true, true, 4096},
        {"1g", true, false, 0},
        {"9999999999T", true, false, 0},
    };
    for (const auto& r : rows) {
        int64_t v = -1;
        bool ok = r.size ? ParseSize(r.text, v) : ParseDuration(r.text, v);
        EXPECT_EQ(ok, r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(v, r.want) << r.text;
        }
    }
}

// Equal neighbours such as 33 and 33 are allowed, since two records can fall in one millisecond; 5
// followed by 4 is not. One bad line refuses the whole text, and a refusal has to give a reason.
TEST(FrameTimes, OnlyWholeNonDecreasingLines) {
    const std::string h = "# corvane frame times: milliseconds since the first record\n";
    struct {
        std::string text;
        bool ok;
        size_t count;
    } rows[] = {
        {h, true, 0},
        {h + "0\n33\n33\n1000\n", true, 4},
        {h + "0\n33", false, 0},  // a last line without its end: not a time yet
        {h + "5\n4\n", false, 0},
        {h + "5\n\n", false, 0},
        {h + "1x\n", false, 0},
        {h + "1234567890123456\n", false, 0},
        {"# other\n0\n", false, 0},
        {"", false, 0},
    };
    for (const auto& r : rows) {
        std::vector<int64_t> t;
        std::string why;
        EXPECT_EQ(ParseFrameTimes(r.text.data(), r.text.size(), t, why), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(t.size(), r.count);
        } else {
            EXPECT_FALSE(why.empty());
        }
    }
}

// Opcode and final bit are separate here so that a message can be split: opcode 2 without the
// final bit starts one, and opcode 0 continues it. Clearing mask also leaves out the key, which
// makes the frame one that a server must refuse.
std::string Masked(const std::string& payload, int op, bool fin = true, bool mask = true) {
    std::string f;
    f.push_back(char((fin ? 0x80 : 0) | op));
    const unsigned char key[4] = {0x11, 0x22, 0x33, 0x44};
    size_t n = payload.size();
    if (n < 126) {
        f.push_back(char((mask ? 0x80 : 0) | n));
    } else {
        f.push_back(char((mask ? 0x80 : 0) | 126));
        f.push_back(char(n >> 8));
        f.push_back(char(n & 0xFF));
    }
    if (!mask) return f + payload;
    f.append(reinterpret_cast<const char*>(key), 4);
    for (size_t i = 0; i < n; i++) f.push_back(char(payload[i] ^ key[i & 3]));
    return f;
}

TEST(WsReader, MessagesPingsAndRefusals) {
    std::string big(300, 'x');
    struct {
        const char* name;
        std::string bytes;
        bool alive;
        std::string data;
        bool pong;
    } rows[] = {
        {"binary", Masked("RFB 003.008\n", 2), true, "RFB 003.008\n", false},
        {"16-bit length", Masked(big, 2), true, big, false},
        {"fragments", Masked("ab", 2, false) + Masked("cd", 0), true, "abcd", false},
        {"ping between", Masked("ab", 2, false) + Masked("p", 9) + Masked("cd", 0), true, "abcd", true},
        {"unmasked", Masked("ab", 2, true, false), false, "", false},
        {"close", Masked("", 8), false, "", false},
        {"reserved opcode", Masked("ab", 3), false, "", false},
        {"long control", Masked(big, 9), false, "", false},
    };
    for (const auto& r : rows) {
        // Byte by byte, as a slow client sends.
        WsReader ws;
        // Both strings live across all the calls, so feed() has to append to them: "abcd" arrives
        // one byte at a time from two frames. A ping between the fragments fills pong and must not
        // disturb data.
        std::string data, pong;
        bool alive = true;
        for (char c : r.bytes) {
            alive = ws.feed(reinterpret_cast<const unsigned char*>(&c), 1, data, pong);
            // Nothing is fed after a refusal, so alive keeps the verdict of the byte that caused
            // it.
            if (!alive) break;
        }
        EXPECT_EQ(alive, r.alive) << r.name;
        EXPECT_EQ(data, r.data) << r.name;
        EXPECT_EQ(!pong.empty(), r.pong) << r.name;
    }
}

TEST(RfbClientReader, ReadsWhatAViewerSends) {
    std::string s = "RFB 003.008\n";
    s += '\x01';  // security None
    s += '\x01';  // shared
    // Pixel format message: type 0 and three bytes of padding, then 32 bits a pixel, depth 24,
    // little-endian, true colour, a maximum of 255 for each colour, and shifts 0, 8 and 16. These
    // are the shifts expected below.
    const unsigned char pf[20] = {0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 0, 8, 16, 0, 0, 0};
    s.append(reinterpret_cast<const char*>(pf), sizeof pf);
    // Two encodings follow the count, as signed 32-bit numbers with the high byte first: FF FF FF
    // 21 is -223. Read as unsigned it would not match.
    const unsigned char enc[12] = {2, 0, 0, 2, 0, 0, 0, 7, 0xFF, 0xFF, 0xFF, 0x21};
    s.append(reinterpret_cast<const char*>(enc), sizeof enc);
    // The request is for 640x480, as 2*256+128 and 1*256+224. The later messages leave no event to
    // check here, but each has to be skipped by its exact length, or the next type byte is read
    // from the wrong place.
    const unsigned char more[] = {3, 1, 0, 0, 0, 0, 2, 128,  1,   224,   // update request
                                  4, 1, 0, 0, 0, 0, 0, 0x61,             // key
                                  5, 0, 0, 1, 0, 2,                      // pointer
                                  6, 0, 0, 0, 0, 0, 0, 2,    'h', 'i'};  // clipboard
    s.append(reinterpret_cast<const char*>(more), sizeof more);
    RfbClientReader r;
    RfbClientReader::Events e;
    std::string why;
    ASSERT_TRUE(r.feed(reinterpret_cast<const unsigned char*>(s.data()), s.size(), e, why)) << why;
    EXPECT_EQ(e.minor, 8);
    EXPECT_TRUE(e.init);
    EXPECT_EQ(e.redShift, 0);
    EXPECT_EQ(e.blueShift, 16);
    EXPECT_EQ(e.encodings, (std::vector<int32_t>{7, -223}));
    EXPECT_EQ(e.updateRequests, 1);
    // The stream stands at a message boundary, so this byte is taken as a message type.
    const unsigned char bad = 9;
    EXPECT_FALSE(r.feed(&bad, 1, e, why)) << "an unknown message ends the stream";
    EXPECT_FALSE(why.empty());
}

// A console that takes the recorder's files and writes a record into the current one at
// each step; a cut takes effect at the next step, as the session's does at a frame.
class FakeSource : public ConsoleSource {
public:
    ~FakeSource() override {
        delete file;
        delete next;
    }
    OpenResult open(const LoginTarget&) override { return OpenResult::Ok; }
    bool step(ConsoleListener&) override { return true; }
    void sendKey(uint32_t, bool) override {}
    void sendPointer(int, int, int) override {}
    void power(PowerAction) override {}
    void refresh() override {}
    void close() override {}
    bool startRecording(CaptureFile* f) override {
        file = f;
        return true;
    }
    // One cut can wait at a time. A second file is refused and its pointer is not kept, so it
    // stays with the caller.
    bool cutRecording(CaptureFile* f) override {
        if (next != nullptr) return false;
        next = f;
        return true;
    }
    bool cutPending() const override { return next != nullptr; }
    void frame(int payload) {
        // The change comes before the write, so this record is the first of the new file and the
        // old one ends at a whole record.
        if (next != nullptr) {
            delete file;
            file = next;
            next = nullptr;
        }
        unsigned char h[24] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 16, 0, 16, 0, 0, 0, 96, 0, 0, 0, 0};
        // The last four header bytes hold the payload length, high byte first: 1024 becomes 00 00
        // 04 00. Header and payload go out as one record, 1048 bytes for that payload.
        h[20] = uint8_t(payload >> 24), h[21] = uint8_t(payload >> 16), h[22] = uint8_t(payload >> 8),
        h[23] = uint8_t(payload);
        std::vector<unsigned char> body(size_t(payload), 0);
        file->WriteRecord(h, sizeof h, body.data(), body.size());
    }
    CaptureFile* file = nullptr;
    CaptureFile* next = nullptr;
};

struct RecordDir {
    // The process number separates test runs in parallel, and the random number separates folders
    // within one run.
    std::string path = testing::TempDir() + "rec" + std::to_string(::getpid()) + "-" + std::to_string(std::rand());
    // The mode matters: open() refuses a folder that others can write.
    RecordDir() { ::mkdir(path.c_str(), 0700); }
    ~RecordDir() { (void)!std::system(("rm -rf '" + path + "'").c_str()); }
    std::vector<std::string> files(const char* suffix = ".rec") const {
        std::vector<std::string> out;
        std::string cmd = "ls -1 '" + path + "'";
        FILE* p = ::popen(cmd.c_str(), "r");
        char line[512];
        while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) {
            std::string s(line);
            s.pop_back();
            // The suffix has to end the name, so ".rec" does not pick up the ".rec.times" files
            // beside the recordings.
            if (s.size() > std::strlen(suffix) &&
                s.compare(s.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
                out.push_back(s);
        }
        if (p != nullptr) ::pclose(p);
        return out;
    }
};

// Three records make 3144 bytes, past the cut size of 3000, so eleven records fall into files of
// 3, 3, 3 and 2. The last two files take 5240 bytes plus their times, within the 7000 to keep; a
// third would bring them to 8384.
TEST(Recorder, CutsBySizeAndKeepsTheNewest) {
    RecordDir d;
    RecordOptions o;
    o.dir = d.path;
    o.console = "bmc1";
    o.cutBytes = 3000;   // a file takes three records of 1024 + 24 bytes
    o.keepBytes = 7000;  // two files and their times
    Recorder r;
    std::string error;
    ASSERT_TRUE(r.open(o, error)) << error;
    FakeSource s;
    r.begin(s);
    ASSERT_NE(s.file, nullptr);
    std::vector<std::string> seen;
    for (int i = 0; i < 11; i++) {  // the last file holds two
        s.frame(1024);
        r.afterStep(s);
        r.flush();
        // Names are collected along the way because the older files are gone by the end. At most
        // one file is added per step, so the order of first sight is the order of age.
        for (const auto& e : r.list())
            if (std::find(seen.begin(), seen.end(), e.name) == seen.end()) seen.push_back(e.name);
    }
    r.end();
    r.flush();
    std::vector<std::string> left = d.files();
    EXPECT_GE(seen.size(), 4u) << "cut by size";
    ASSERT_EQ(left.size(), 2u) << "the oldest went";
    EXPECT_TRUE(std::find(left.begin(), left.end(), seen.back()) != left.end()) << "the newest stays";
    EXPECT_TRUE(std::find(left.begin(), left.end(), seen[seen.size() - 2]) != left.end());
    for (const auto& f : left) {
        struct stat st;
        ASSERT_EQ(::stat((d.path + "/" + f).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
        std::ifstream t(d.path + "/" + f + ".times");
        std::string line;
        int lines = 0;
        while (std::getline(t, line)) lines++;
        // The extra line is the header of the times file: a full recording of 3144 bytes has three
        // records and four lines.
        EXPECT_EQ(lines, 1 + int(st.st_size / 1048)) << f << ": one time per record";
        EXPECT_EQ(st.st_size % 1048, 0) << f << ": whole records";
    }
}

// The frame buffer after decoding a whole recording.
std::vector<unsigned char> DecodeAll(const std::vector<unsigned char>& rec, int& records, bool& whole) {
    // Room for 256x256 pixels of four bytes, more than the screens decoded here need. It starts at
    // zero, so tiles that no record draws compare equal between two decodings.
    std::vector<unsigned char> frame(size_t(256) * 256 * 4, 0);
    corvane::RecordingReader reader(new corvane::MemorySource(rec.data(), rec.size()), frame.data(), frame.size());
    corvane::RecordingFrame f{};
    while (reader.Next(f) == corvane::RecordingReader::kRecord) {
    }
    records = reader.report().records;
    // The loop ends at a clean end and at a damaged or cut record alike; the report tells them
    // apart.
    whole = reader.report().result == corvane::RecordingReport::kComplete;
    return frame;
}

std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// A disk that stops answering: the session's frames keep going, the file ends at a whole
// record, and once the writer has caught up the next file starts with the whole screen.
TEST(Recorder, StalledDiskLeavesAGapNotAStall) {
    RecordDir d;
    // Guards stalled and writes, which the writer's hook and the test both use.
    std::mutex mu;
    std::condition_variable cv;
    bool stalled = false;
    int writes = 0;
    RecordOptions o;
    o.dir = d.path;
    o.console = "bmc1";
    o.queueBytes = 16 << 10;
    o.beforeWrite = [&] {
        std::unique_lock<std::mutex> g(mu);
        // Counted before the wait, so a write that is being held up is included.
        writes++;
        // The wait releases the mutex, which lets the test lift the stall while the writer is
        // blocked here.
        cv.wait(g, [&] { return !stalled; });
    };
    Recorder r;
    std::string error;
    ASSERT_TRUE(r.open(o, error)) << error;

    // Updates of a moving line, each only the tiles that changed, unless the whole screen was
    // asked for (the start, a cut).
    constexpr int kW = 64, kH = 48;
    auto enc = bmcsim::CreateEncoder("yarkon", {});
    bmcsim::Image prev;
    int frame = 0;
    bool whole = true;
    FakeSource s;
    auto step = [&] {
        bmcsim::Image img(kW, kH, 0x203040u);
        for (int x = 0; x < kW; x++) img.at(x, (frame * 3) % kH) = 0xFFFFFFu;
        for (int y = 0; y < kH; y++) img.at((frame * 7) % kW, y) = 0x00FF00u;
        // The waiting file is taken before encoding, so that whole makes its first record a full
        // screen. A delta there would have nothing to build on.
        if (s.next != nullptr) {
            delete s.file;
            s.file = s.next;
            s.next = nullptr;
            whole = true;
        }
        auto m = bmcsim::UpdateMessage(kW, kH, enc->encoding(), enc->encode(img, whole ? nullptr : &prev));
        whole = false;
        s.file->WriteRecord(m.data(), m.size(), nullptr, 0);
        // The next delta builds on this image whether or not the recorder kept the record. Once
        // one is left out, later deltas no longer fit the file, and only a whole screen can resume
        // it.
        prev = img;
        frame++;
        // Runs after the record is written. Here the recorder can ask for a cut, which the next
        // step carries out.
        r.afterStep(s);
    };
    r.begin(s);
    ASSERT_NE(s.file, nullptr);
    step();
    r.flush();
    {
        std::lock_guard<std::mutex> g(mu);
        stalled = true;
    }
    // Far more than the queue holds; none of it may wait for the disk.
    auto run = std::async(std::launch::async, [&] {
        for (int i = 0; i < 300; i++) step();
    });
    bool ran = run.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Read before the stall is lifted, and only if the run has finished: until then the other
    // thread may be changing s.
    bool early = ran && s.next != nullptr;
    {
        std::lock_guard<std::mutex> g(mu);
        // Lifted even when the run timed out. The future's destructor waits for its thread, so
        // leaving the test with the disk still stalled could hang it.
        stalled = false;
    }
    cv.notify_all();
    ASSERT_TRUE(ran) << "the session waits for the disk";
    run.get();
    EXPECT_FALSE(early) << "a new file before the writer caught up";
    // Lets the writer catch up first, since no new file may start before that.
    r.flush();
    // The first step still belongs to the old file and is left out, and the cut is asked for after
    // it. The other four go to the new file, which gives the 4 records expected below.
    for (int i = 0; i < 5; i++) step();  // the cut, then the whole screen and updates
    r.end();
    r.flush();
    // 306 steps run in all, one before the stall, 300 during it and 5 after.
    EXPECT_LT(writes, 300) << "updates were left out";

    std::vector<std::string> files;
    for (const auto& e : r.list()) files.insert(files.begin(), e.name);  // oldest first
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(d.files().size(), 2u);
    for (const auto& f : files) {
        struct stat st;
        ASSERT_EQ(::stat((d.path + "/" + f).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
        int records = 0;
        bool complete = false;
        DecodeAll(ReadFile(d.path + "/" + f), records, complete);
        EXPECT_TRUE(complete) << f << ": whole records only";
        std::ifstream t(d.path + "/" + f + ".times");
        std::string line;
        int lines = 0;
        while (std::getline(t, line)) lines++;
        EXPECT_EQ(lines, 1 + records) << f << ": one time per record";
    }
    // The file after the gap shows what the screen showed: it did not start on a delta.
    int records = 0;
    bool complete = false;
    std::vector<unsigned char> got = DecodeAll(ReadFile(d.path + "/" + files[1]), records, complete);
    EXPECT_EQ(records, 4) << "the update before the cut is left out, the rest is in";
    // The last image, encoded whole and decoded by the same route, is the reference. Any change
    // that encoding makes to the colours is then in both buffers.
    auto m = bmcsim::UpdateMessage(kW, kH, enc->encoding(), enc->encode(prev, nullptr));
    std::vector<unsigned char> want = DecodeAll(m, records, complete);
    EXPECT_TRUE(got == want) << "the file after the gap did not start with the whole screen";
}

TEST(Recorder, OldFilesGoAndForeignOnesStay) {
    RecordDir d;
    // One of ours from two days ago, and files that are not ours.
    for (const char* n :
         {"bmc1-20200101T000000Z.rec", "bmc1-20200101T000000Z.rec.times", "notes.txt", "bmc2-20200101T000000Z.rec"}) {
        // One byte of content keeps these from being removed as empty, so age and name alone
        // decide.
        std::ofstream((d.path + "/" + n).c_str()) << "x";
        // Sets access and modification time alike, twice as old as the limit of one day.
        struct timespec ts[2] = {{std::time(nullptr) - 2 * 86400, 0}, {std::time(nullptr) - 2 * 86400, 0}};
        ::utimensat(AT_FDCWD, (d.path + "/" + n).c_str(), ts, 0);
    }
    // Recent, but left without a single record by a kill: removed at start as well.
    for (const char* n : {"bmc1-20300101T000000Z.rec", "bmc1-20300101T000000Z.rec.times"})
        std::ofstream((d.path + "/" + n).c_str()).flush();
    RecordOptions o;
    o.dir = d.path;
    o.console = "bmc1";
    o.keepSeconds = 86400;
    Recorder r;
    std::string error;
    // The clean-up is part of open(): no recording is begun before the folder is checked.
    ASSERT_TRUE(r.open(o, error)) << error;
    EXPECT_EQ(d.files(), (std::vector<std::string>{"bmc2-20200101T000000Z.rec"}));
    EXPECT_EQ(d.files(".txt").size(), 1u);
    EXPECT_TRUE(d.files(".times").empty());
}

TEST(Recorder, RefusesWhatOthersCouldChange) {
    RecordDir d;
    RecordOptions o;
    o.dir = d.path;
    o.console = "bmc1";
    std::string error;
    ::chmod(d.path.c_str(), 0770);
    EXPECT_FALSE(Recorder().open(o, error)) << "group-writable";
    EXPECT_NE(error.find("others can write"), std::string::npos) << error;
    ::chmod(d.path.c_str(), 0700);

    // A rack console's folder planted as a link elsewhere is not followed.
    RecordDir elsewhere;
    ASSERT_EQ(::symlink(elsewhere.path.c_str(), (d.path + "/bmc1").c_str()), 0);
    o.subdir = true;
    error.clear();
    EXPECT_FALSE(Recorder().open(o, error));
    EXPECT_NE(error.find("link"), std::string::npos) << error;

    // A link planted at the name of the next file: the file gets another name, the target
    // stays untouched.
    o.console = "bmc2";
    Recorder r;
    // Creates the console's own folder, so it has to come before the links are planted in it.
    ASSERT_TRUE(r.open(o, error)) << error;
    // Never created, so the links lead nowhere. Writing through one would create the file, which
    // the stat() below would find.
    std::string victim = elsewhere.path + "/victim";
    char stamp[32];
    // Names carry the time to the second. Links for three seconds cover a clock that moves on
    // before begin() picks its name.
    for (int dt = 0; dt < 3; dt++) {
        std::time_t t = std::time(nullptr) + dt;
        struct tm tm {};
        gmtime_r(&t, &tm);
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
        ::symlink(victim.c_str(), (d.path + "/bmc2/bmc2-" + stamp + ".rec").c_str());
    }
    FakeSource s;
    r.begin(s);
    ASSERT_NE(s.file, nullptr);
    s.frame(16);
    r.end();
    r.flush();
    struct stat st;
    EXPECT_NE(::stat(victim.c_str(), &st), 0) << "the link was followed";
    auto list = r.list();
    ASSERT_EQ(list.size(), 1u) << "links are not listed";
    // The plain name was taken by a link, so the recorder went on to the same time with -2.
    EXPECT_NE(list[0].name.find("Z-2.rec"), std::string::npos) << list[0].name;
}

}  // namespace

namespace {

// A name without a slash is joined to the credentials folder, while "./users" and absolute paths
// stay as written. An empty path, or an unset or empty variable, also leaves the path unchanged.
TEST(SecretPath, BareNamesAreTheServiceManagersCredentials) {
    struct {
        const char* dir;
        const char* path;
        const char* want;
    } rows[] = {
        {"/run/credentials/x", "users", "/run/credentials/x/users"},
        {"/run/credentials/x", "./users", "./users"},
        {"/run/credentials/x", "/etc/corvane/users", "/etc/corvane/users"},
        {"/run/credentials/x", "", ""},
        {nullptr, "users", "users"},
        {"", "users", "users"},
    };
    for (const auto& r : rows) {
        if (r.dir != nullptr)
            ::setenv("CREDENTIALS_DIRECTORY", r.dir, 1);
        else
            ::unsetenv("CREDENTIALS_DIRECTORY");
        EXPECT_EQ(SecretPath(r.path), r.want) << (r.dir ? r.dir : "(unset)") << " " << r.path;
    }
    ::unsetenv("CREDENTIALS_DIRECTORY");
}

}  // namespace
