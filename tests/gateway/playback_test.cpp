// The playback server end to end over a socket pair: a ticket from playback.json, the
// WebSocket's answer, the RFB greeting, the recorded frames as raw pixels in the client's
// format, paced by the frame times, and pause and seek through playback.json.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Playback.h"
#include "Recorder.h"
#include "encoders/UpdateMessage.h"
#include "encoders/VideoEncoder.h"

using namespace gateway;

namespace {

// The size is written again as bytes in nextPixel's request (0x28 is 40, 0x18 is 24); change both
// together.
constexpr int kW = 40, kH = 24;
// Red is in the high byte, the same packing nextPixel returns, so the values compare directly. The
// three must differ, as a change of colour is how the test notices a new frame.
const uint32_t kColours[] = {0x102030, 0x405060, 0x708090};

// Builds one final binary frame as a client must send it, with the payload XORed with a four-byte
// key that travels in front of it. The length goes straight into the seven-bit field, so the
// payload must stay under 126 bytes; the longest sent here is 20.
std::string Masked(const std::string& payload) {
    std::string f;
    f.push_back(char(0x82));
    f.push_back(char(0x80 | payload.size()));
    const char key[4] = {0x0a, 0x0b, 0x0c, 0x0d};
    f.append(key, 4);
    for (size_t i = 0; i < payload.size(); i++) f.push_back(char(payload[i] ^ key[i & 3]));
    return f;
}

// The client's end: reads the server's WebSocket frames (unmasked) with a time limit.
struct Client {
    int fd;
    // Bytes received but not yet used. head and frame erase just what they return, so the start of
    // a following message that arrived in the same read is kept.
    std::string in;
    // Waits until the buffer holds n bytes in total, not n more. False on timeout, error or a
    // closed connection.
    bool fill(size_t n) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (in.size() < n) {
            // Worked out anew on each pass, so the five seconds cover the whole call however many
            // small pieces arrive.
            int left = int(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, left) <= 0) return false;
            char buf[65536];
            ssize_t got = ::recv(fd, buf, sizeof buf, 0);
            if (got <= 0) return false;
            in.append(buf, size_t(got));
        }
        return true;
    }
    // Asks for one byte more than it has each time, so whatever arrives leads to another look for
    // the blank line. Empty on failure.
    std::string head() {
        while (in.find("\r\n\r\n") == std::string::npos)
            if (!fill(in.size() + 1)) return "";
        size_t e = in.find("\r\n\r\n") + 4;
        std::string h = in.substr(0, e);
        in.erase(0, e);
        return h;
    }
    // One whole server message (the server sends each in one frame).
    std::string frame() {
        if (!fill(2)) return "";
        // Lengths up to 125 stand in the second byte itself; 126 means two more length bytes and
        // 127 eight, high byte first. A raw 40x24 update in one rectangle has 16 + 3840 = 3856
        // bytes, so it comes as 126, 0x0F, 0x10.
        size_t len = uint8_t(in[1]) & 0x7F, at = 2;
        if (len == 126) {
            if (!fill(4)) return "";
            len = size_t(uint8_t(in[2])) << 8 | uint8_t(in[3]);
            at = 4;
        } else if (len == 127) {
            if (!fill(10)) return "";
            len = 0;
            for (int i = 0; i < 8; i++) len = len << 8 | uint8_t(in[2 + i]);
            at = 10;
        }
        if (!fill(at + len)) return "";
        std::string p = in.substr(at, len);
        in.erase(0, at + len);
        return p;
    }
    void send(const std::string& s) {
        std::string f = Masked(s);
        // A failed ASSERT leaves only this function, and the caller runs on. MSG_NOSIGNAL turns a
        // write to a closed peer into an error instead of a signal that ends the test.
        ASSERT_EQ(::send(fd, f.data(), f.size(), MSG_NOSIGNAL), ssize_t(f.size()));
    }
    // The first pixel of the next update (raw, 32 bits, red at 0), or -1.
    long nextPixel() {
        // An incremental update request for the whole screen. The explicit length 10 is needed
        // because the bytes contain zeros.
        send(std::string("\x03\x01\x00\x00\x00\x00\x00\x28\x00\x18", 10));
        std::string u = frame();
        // Four bytes of message header, twelve of rectangle header and at least one pixel; type 0
        // is a framebuffer update.
        if (u.size() < 4 + 12 + 4 || u[0] != 0) return -1;
        int rects = uint8_t(u[2]) << 8 | uint8_t(u[3]);
        if (rects < 1) return -1;
        // Pixels start at 4 + 12 = 16. With red at shift 0 in little-endian order, bytes 10 20 30
        // give 0x102030.
        const unsigned char* px = reinterpret_cast<const unsigned char*>(u.data()) + 16;
        return long(px[0]) << 16 | long(px[1]) << 8 | px[2];
    }
};

TEST(Playback, ServesTheRecordedFramesPausesAndSeeks) {
    std::string dir = testing::TempDir() + "play" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0700);
    const std::string name = "bmc1-20270101T000000Z.rec";
    {
        // The first frame is encoded without a predecessor and the later ones against the previous
        // image. The enclosing block closes the file before anything reads it.
        auto enc = bmcsim::CreateEncoder("yarkon", {});
        std::ofstream rec(dir + "/" + name, std::ios::binary);
        bmcsim::Image prev;
        for (int i = 0; i < 3; i++) {
            bmcsim::Image img(kW, kH, kColours[i]);
            auto m = bmcsim::UpdateMessage(kW, kH, enc->encoding(), enc->encode(img, i == 0 ? nullptr : &prev));
            rec.write(reinterpret_cast<const char*>(m.data()), std::streamsize(m.size()));
            prev = img;
        }
        // One time for each of the three records, in order, so the last frame is due 600 ms after
        // the first.
        std::ofstream(dir + "/" + name + ".times")
            << "# corvane frame times: milliseconds since the first record\n0\n300\n600\n";
    }
    // Declared outside the server's block, so it outlives the server that refers to it.
    Recorder recorder;
    RecordOptions o;
    o.dir = dir;
    o.console = "bmc1";
    std::string error;
    ASSERT_TRUE(recorder.open(o, error)) << error;
    {
        PlaybackServer server(recorder);
        int status = 0;
        // A name that climbs out of the directory gets the same answer as a recording that does
        // not exist.
        EXPECT_NE(server.control("f=../" + name, status).find("no such recording"), std::string::npos);
        EXPECT_EQ(status, 404);
        std::string answer = server.control("f=" + name, status);
        ASSERT_EQ(status, 200) << answer;
        size_t t = answer.find("\"ticket\":\"");
        ASSERT_NE(t, std::string::npos) << answer;
        // The marker "ticket":" is 10 characters long and the ticket after it 32.
        std::string ticket = answer.substr(t + 10, 32);

        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        std::string up = "GET /playback?t=" + ticket +
                         " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        // The request is already waiting in the socket when serve is called. serve has to return
        // while the session goes on, since this same thread then plays the client.
        ASSERT_EQ(::send(sv[1], up.data(), up.size(), 0), ssize_t(up.size()));
        server.serve(sv[0], "test");
        Client c{sv[1], ""};
        std::string h = c.head();
        EXPECT_EQ(h.rfind("HTTP/1.1 101", 0), 0u) << h;
        // The accept value is computed from the key in the request above, so the two strings
        // change only as a pair.
        EXPECT_NE(h.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos) << h;

        EXPECT_EQ(c.frame(), "RFB 003.008\n");
        c.send("RFB 003.008\n");
        EXPECT_EQ(c.frame(), std::string("\x01\x01", 2)) << "one security type: None";
        c.send(std::string("\x01", 1));
        EXPECT_EQ(c.frame(), std::string(4, '\0')) << "security result: OK";
        // The shared flag; the server's answer to it is the init message with size, pixel format
        // and name.
        c.send(std::string("\x01", 1));
        std::string init = c.frame();
        // Width and height (4), pixel format (16) and name length (4) come before the name.
        ASSERT_GE(init.size(), 24u);
        EXPECT_EQ(uint8_t(init[0]) << 8 | uint8_t(init[1]), kW);
        EXPECT_EQ(uint8_t(init[2]) << 8 | uint8_t(init[3]), kH);
        EXPECT_NE(init.find(name), std::string::npos) << "the desktop names the recording";
        // 32 bits, little-endian, red at 0, green at 8, blue at 16; raw only.
        const unsigned char pf[20] = {0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 0, 8, 16, 0, 0, 0};
        // Message type 0, three bytes of padding and the 16-byte pixel format.
        c.send(std::string(reinterpret_cast<const char*>(pf), sizeof pf));
        // Message type 2 with a count of one: encoding 0, raw. nextPixel can read no other.
        c.send(std::string("\x02\x00\x00\x01\x00\x00\x00\x00", 8));

        // Frame by frame as the times say, until the last.
        std::vector<long> seen;
        auto start = std::chrono::steady_clock::now();
        while (seen.size() < 3 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
            long p = c.nextPixel();
            ASSERT_GE(p, 0) << "no update";
            // An update may show the same frame again, so repeats are collapsed and only changes
            // of colour are counted.
            if (seen.empty() || seen.back() != p) seen.push_back(p);
        }
        auto took = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(seen.size(), 3u);
        for (int i = 0; i < 3; i++) EXPECT_EQ(seen[size_t(i)], long(kColours[i])) << "frame " << i;
        // The last frame is due at 600 ms; the bound leaves 50 ms of slack.
        EXPECT_GE(took, std::chrono::milliseconds(550)) << "paced by the frame times";

        // At the end it pauses; a seek back shows the first frame again, still paused.
        for (int i = 0; i < 50 && server.control("t=" + ticket, status).find("\"ended\":true") == std::string::npos;
             i++)
            ::usleep(20000);
        // Frames begin at 0, 300 and 600, so 100 falls within the first one. The position reported
        // below stays 100 and is not pulled back to the frame's start.
        answer = server.control("t=" + ticket + "&op=seek&ms=100", status);
        EXPECT_EQ(status, 200);
        EXPECT_EQ(c.nextPixel(), long(kColours[0])) << "seek to 100 ms: the first frame";
        answer = server.control("t=" + ticket, status);
        EXPECT_NE(answer.find("\"paused\":true"), std::string::npos) << answer;
        EXPECT_NE(answer.find("\"position\":100"), std::string::npos) << answer;
        server.control("t=" + ticket + "&op=speed&x=9", status);
        EXPECT_EQ(status, 400) << "speeds go to 8";
        ::close(sv[1]);
        // A ticket opens one playback only.
        int again[2];
        // The same request with the used ticket, over a fresh connection, must now get 404.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, again), 0);
        ASSERT_EQ(::send(again[1], up.data(), up.size(), 0), ssize_t(up.size()));
        server.serve(again[0], "test");
        Client c2{again[1], ""};
        EXPECT_EQ(c2.head().rfind("HTTP/1.1 404", 0), 0u);
        ::close(again[1]);
    }
    (void)!std::system(("rm -rf '" + dir + "'").c_str());
}

// Going back from copies of the frame shows the same bytes as decoding from the first
// record, for every video format, also once the copies were thinned to stay in bounds.
TEST(Playback, SeekFromCheckpointsMatchesDecodingFromTheStart) {
    constexpr int w = 64, h = 48, frames = 30;
    for (const char* name : {"hermon", "yarkon", "ast2100", "astjpeg", "pilot3"}) {
        SCOPED_TRACE(name);
        std::string path = testing::TempDir() + "cursor" + std::to_string(::getpid()) + name + ".rec";
        auto enc = bmcsim::CreateEncoder(name, {});
        {
            std::ofstream rec(path, std::ios::binary);
            bmcsim::Image prev;
            for (int i = 0; i < frames; i++) {
                // Background, row and column all move with i, so neighbouring frames differ. For i
                // = 7 the background is 0x102030 + 2 * 0x030201 = 0x162432, the row is 35 and the
                // column 77 % 64 = 13.
                bmcsim::Image img(w, h, 0x102030u + 0x030201u * uint32_t(i % 5));
                for (int x = 0; x < w; x++) img.at(x, (i * 5) % h) = 0xF0E0D0u;
                for (int y = 0; y < h; y++) img.at((i * 11) % w, y) = 0x20C040u;
                auto m = bmcsim::UpdateMessage(w, h, enc->encoding(), enc->encode(img, i == 0 ? nullptr : &prev));
                rec.write(reinterpret_cast<const char*>(m.data()), std::streamsize(m.size()));
                prev = img;
            }
        }
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct stat st;
        ASSERT_EQ(::fstat(fd, &st), 0);
        // A copy after every record, thinned once more than 12 are kept.
        RecordingCursor marked(fd, uint64_t(st.st_size), 1, size_t(w) * h * 4 * 12);
        // Running to the end leaves the copies that the seeks below start from. One copy is 64 *
        // 48 * 4 = 12288 bytes, so the limit of 147456 holds twelve.
        while (marked.step()) {
        }
        // next() is the index of the record to be decoded next: 30 at the end, and target + 1
        // after a seek.
        ASSERT_EQ(marked.next(), frames);
        EXPECT_GT(marked.checkpoints(), 3u);
        EXPECT_LE(marked.checkpoints(), 12u) << "the copies stay in bounds";
        bool used = false;
        // Jumps both ways, touches the first and last record and includes the neighbours 10 and
        // 11.
        for (int target : {25, 3, 17, 0, 29, 10, 11, 28}) {
            SCOPED_TRACE(target);
            ASSERT_TRUE(marked.seek(target));
            // One seek may rightly start at the first record, so it is enough that some seek did
            // not.
            used = used || marked.restoredFrom() > 0;
            int own = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // a descriptor shares its offset
            // Closes the descriptor on every way out of the loop body, a failed ASSERT included.
            // Declared before plain, it is destroyed after it.
            std::unique_ptr<int, void (*)(int*)> closer(&own, [](int* f) { ::close(*f); });
            // The spacing of 2^40 is far beyond this file's size, so this cursor makes no copies
            // on the way and serves as the reference.
            RecordingCursor plain(own, uint64_t(st.st_size), uint64_t(1) << 40);
            ASSERT_TRUE(plain.seek(target));
            ASSERT_EQ(marked.next(), target + 1);
            ASSERT_EQ(plain.next(), target + 1);
            const auto& a = marked.frame().layout;
            ASSERT_EQ(a.width, plain.frame().layout.width);
            ASSERT_EQ(a.rowStride, plain.frame().layout.rowStride);
            // rowStride counts pixels, hence the 4. The strides were checked as equal first, since
            // memcmp also covers any padding at the row ends.
            size_t n = a.rowStride * size_t(a.height) * 4;
            EXPECT_EQ(std::memcmp(marked.pixels(), plain.pixels(), n), 0) << "not the frame decoded from the start";
            // and the records after it too
            ASSERT_TRUE(marked.seek(std::min(target + 2, frames - 1)));
            ASSERT_TRUE(plain.seek(std::min(target + 2, frames - 1)));
            EXPECT_EQ(std::memcmp(marked.pixels(), plain.pixels(), n), 0) << "records after the copy differ";
        }
        // Without this the comparisons would also pass if the copies were ignored and everything
        // was decoded from the start.
        EXPECT_TRUE(used) << "no seek started from a copy";
        ::close(fd);
        ::unlink(path.c_str());
    }
}

}  // namespace
