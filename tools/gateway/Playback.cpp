/*
 * Plays recorded console sessions back to a browser as a small RFB server inside a WebSocket.
 * control() answers the page: a request without a ticket creates a Play and returns its ticket,
 * later ones name that ticket to pause, seek or change speed. serve() takes the socket that
 * presents the ticket and starts a detached thread, where run() moves a RecordingCursor along by
 * the clock and passes client bytes through WsReader, then RfbClientReader. The two sides meet in
 * the Play, under its mutex; where mu_ is needed too, it is locked first.
 */
#include "Playback.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Audit.h"
#include "Recorder.h"
#include "Snapshot.h"
#include "session/MemorySource.h"
#include "session/RecordingDecoder.h"

namespace gateway {

namespace {

const char kTimesHeader[] = "# corvane frame times: milliseconds since the first record";
constexpr size_t kFrameBytes = size_t(4096) * 2400 * 4;  // what the live session gives the decoders
constexpr int64_t kPaceWithoutTimesMs = 100;
// A times file above this size is not read; run() then has no times and falls back to the even
// pace of kPaceWithoutTimesMs.
constexpr size_t kMaxTimesBytes = size_t(64) << 20;
constexpr int kTicketSeconds = 30;

void Put16(std::string& s, int v) {
    s.push_back(char((v >> 8) & 0xFF));
    s.push_back(char(v & 0xFF));
}
// Highest byte first, as RFB wants it. Negative encoding numbers go through their two's
// complement: -223 is sent as FF FF FF 21.
void Put32(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; i--) s.push_back(char((v >> (8 * i)) & 0xFF));
}
uint32_t Get32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Writes the whole string or returns false. A short write goes on from `at`; a full socket buffer
// is waited out for up to 10 s per stall, not for the string as a whole. MSG_NOSIGNAL makes a
// closed peer an error return instead of a SIGPIPE, which by default ends the process.
bool SendAll(int fd, const std::string& s) {
    size_t at = 0;
    while (at < s.size()) {
        ssize_t w = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 10000) <= 0) return false;  // a client that stops reading is dropped
            continue;
        }
        if (w <= 0) return false;
        at += size_t(w);
    }
    return true;
}

// Value of the first header with this name, letter case ignored and outer blanks removed; "" when
// absent. The search starts at the first line end, so the request line is not taken for a header.
std::string Header(const std::string& head, const char* name) {
    size_t n = std::strlen(name);
    size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
        size_t end = head.find("\r\n", at + 2);
        if (end == std::string::npos) break;
        std::string line = head.substr(at + 2, end - at - 2);
        if (line.size() > n && line[n] == ':' && strncasecmp(line.c_str(), name, n) == 0) {
            std::string v = line.substr(n + 1);
            v.erase(0, v.find_first_not_of(" \t"));
            v.erase(v.find_last_not_of(" \t") + 1);
            return v;
        }
        at = end;
    }
    return "";
}

// A query's value by name ("" when absent).
std::string Param(const std::string& query, const std::string& name) {
    size_t at = 0;
    while (at <= query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        std::string kv = query.substr(at, end - at);
        // The '=' is part of the comparison, so "t" does not match "times=1". The first match
        // wins, and percent escapes are returned undecoded.
        if (kv.compare(0, name.size() + 1, name + "=") == 0) return kv.substr(name.size() + 1);
        at = end + 1;
    }
    return "";
}

// 16 random bytes as 32 hex digits (0xA7 becomes "a7"). Returns "" when getrandom fails, which
// control() turns into a 503.
std::string Ticket() {
    unsigned char b[16];
    size_t got = 0;
    while (got < sizeof b) {
        ssize_t r = getrandom(b + got, sizeof b - got, 0);
        if (r <= 0) return "";
        got += size_t(r);
    }
    static const char hex[] = "0123456789abcdef";
    std::string t;
    for (unsigned char c : b) t += {hex[c >> 4], hex[c & 15]};
    return t;
}

}  // namespace

// Strict on purpose of format: the exact header line, then one decimal number per line, each ended
// by '\n'. A header alone is valid and gives no times. After a failure `out` may still hold the
// lines before the bad one, so run() clears it.
bool ParseFrameTimes(const char* data, size_t n, std::vector<int64_t>& out, std::string& error) {
    out.clear();
    size_t h = std::strlen(kTimesHeader);
    if (n < h + 1 || std::memcmp(data, kTimesHeader, h) != 0 || data[h] != '\n') {
        error = "not a frame times file (line 1)";
        return false;
    }
    size_t at = h + 1;
    int line = 2;
    while (at < n) {
        size_t end = at;
        // At most 15 digits are taken, so v stays far below the int64_t limit. A 16th digit is
        // left standing where the '\n' must be and fails the line.
        int64_t v = 0;
        while (end < n && data[end] >= '0' && data[end] <= '9' && end - at < 15) v = v * 10 + (data[end++] - '0');
        if (end == at || end >= n || data[end] != '\n') {
            error = "line " + std::to_string(line) + " is not a number of milliseconds";
            return false;
        }
        // Equal neighbours are allowed: two records may share a millisecond. run() searches the
        // list on the assumption that it does not decrease.
        if (!out.empty() && v < out.back()) {
            error = "line " + std::to_string(line) + " goes back in time";
            return false;
        }
        out.push_back(v);
        at = end + 1;
        line++;
    }
    return true;
}

// Takes bytes in whatever pieces the socket gives, appends finished messages to `data` and
// ready-made ping answers to `pong`. True means go on, also when a frame is still incomplete and
// waits in buf_. False is final: closed_ stays set and later calls fail at once.
bool WsReader::feed(const unsigned char* p, size_t n, std::string& data, std::string& pong) {
    if (closed_) return false;
    buf_.append(reinterpret_cast<const char*>(p), n);
    for (;;) {
        const auto* b = reinterpret_cast<const unsigned char*>(buf_.data());
        size_t have = buf_.size();
        if (have < 2) return true;
        bool fin = b[0] & 0x80;
        int op = b[0] & 0x0F;
        if ((b[0] & 0x70) != 0 || !(b[1] & 0x80)) return closed_ = true, false;  // reserved bits, no mask
        uint64_t len = b[1] & 0x7F;
        size_t at = 2;
        if (len == 126) {
            if (have < 4) return true;
            len = uint64_t(b[2]) << 8 | b[3];
            at = 4;
        } else if (len == 127) {
            if (have < 10) return true;
            len = 0;
            for (int i = 0; i < 8; i++) len = len << 8 | b[2 + i];
            at = 10;
        }
        // Checked as soon as the length is known, before waiting for the payload, so an oversized
        // announcement is refused without buffering it. Testing len by itself first also keeps the
        // sum beside it, and at + 4 + len below, from wrapping.
        if (len > kMaxMessage || message_.size() + len > kMaxMessage) return closed_ = true, false;
        if (have < at + 4 + len) return true;
        const unsigned char* mask = b + at;
        std::string payload(size_t(len), '\0');
        // The four mask bytes repeat over the payload: byte 5 uses mask[1].
        for (size_t i = 0; i < len; i++) payload[i] = char(b[at + 4 + i] ^ mask[i & 3]);
        // b and mask point into buf_ and are invalid after this erase, so the payload has been
        // copied out already.
        buf_.erase(0, at + 4 + size_t(len));
        if (op >= 8) {  // control frames: whole, short
            // Control frames may arrive between the fragments of a message, so they are handled
            // without touching message_.
            if (!fin || len > 125) return closed_ = true, false;
            if (op == 8) return closed_ = true, false;
            if (op == 9)
                pong += WsFrame(payload, 10);
            else if (op != 10)
                return closed_ = true, false;
            continue;
        }
        if (op != 0 && op != 1 && op != 2) return closed_ = true, false;
        message_ += payload;
        // Fragments are held back until the final one, so the RFB reader gets data from complete
        // messages.
        if (fin) {
            data += message_;
            message_.clear();
        }
    }
}

// Builds one unfragmented, unmasked frame, as a server sends them. The length takes the shortest
// form: 125 is one byte, 300 becomes 126, 1, 44, and from 65536 on it is 127 and eight bytes, of
// which the upper four are zero here.
std::string WsFrame(const std::string& payload, int opcode) {
    std::string f;
    f.push_back(char(0x80 | opcode));
    if (payload.size() < 126) {
        f.push_back(char(payload.size()));
    } else if (payload.size() < 65536) {
        f.push_back(char(126));
        Put16(f, int(payload.size()));
    } else {
        f.push_back(char(127));
        Put32(f, 0);
        Put32(f, uint32_t(payload.size()));
    }
    return f + payload;
}

// Walks the client's side of the handshake and then its messages, one per pass of the loop.
// Results add up in `e` across calls, so the caller compares or resets what it has handled. True
// means more bytes are needed; an incomplete message stays in buf_ until the rest arrives. After
// false the connection has to end, because the position in the stream is lost.
bool RfbClientReader::feed(const unsigned char* p, size_t n, Events& e, std::string& error) {
    buf_.append(reinterpret_cast<const char*>(p), n);
    if (buf_.size() > (size_t(1) << 21)) {
        error = "client message too long";
        return false;
    }
    for (;;) {
        const auto* b = reinterpret_cast<const unsigned char*>(buf_.data());
        size_t have = buf_.size();
        size_t used = 0;
        switch (phase_) {
        case Phase::Version:
            if (have < 12) return true;
            if (std::memcmp(b, "RFB 003.", 8) != 0 || b[11] != '\n') {
                error = "not an RFB client";
                return false;
            }
            // A last digit other than 7 or 8 is treated as 3.8's oldest relative, 3.3.
            minor_ = b[10] == '8' ? 8 : b[10] == '7' ? 7 : 3;
            e.version = true;
            e.minor = minor_;
            // With 3.3 the server dictates the security type and the client sends no choice, so
            // that phase is skipped.
            phase_ = minor_ >= 7 ? Phase::Security : Phase::Init;
            used = 12;
            break;
        case Phase::Security:
            if (have < 1) return true;
            if (b[0] != 1) {
                error = "security type not offered";
                return false;
            }
            e.security = true;
            phase_ = Phase::Init;
            used = 1;
            break;
        case Phase::Init:
            if (have < 1) return true;
            e.init = true;
            phase_ = Phase::Messages;
            used = 1;
            break;
        case Phase::Messages:
            if (have < 1) return true;
            switch (b[0]) {
            case 0:  // SetPixelFormat
                if (have < 20) return true;
                e.pixelFormat = true;
                e.bitsPerPixel = b[4];
                e.bigEndian = b[6] != 0;
                e.trueColour = b[7] != 0;
                e.redShift = b[14];
                e.greenShift = b[15];
                e.blueShift = b[16];
                used = 20;
                break;
            case 2: {  // SetEncodings
                if (have < 4) return true;
                size_t count = size_t(b[2]) << 8 | b[3];
                // The count has 16 bits, so the largest list needs 4 + 4 * 65535 = 262144 bytes
                // and fits the 2 MiB buffer limit above.
                if (have < 4 + 4 * count) return true;
                // A new list replaces the former one; sendUpdate() in run() looks the encodings up
                // afresh for each update.
                e.encodings.clear();
                for (size_t i = 0; i < count; i++) e.encodings.push_back(int32_t(Get32(b + 4 + 4 * i)));
                e.encodingsSet = true;
                used = 4 + 4 * count;
                break;
            }
            case 3: used = have < 10 ? 0 : 10, e.updateRequests += used ? 1 : 0; break;
            case 4: used = have < 8 ? 0 : 8; break;  // keys: playback takes none
            case 5: used = have < 6 ? 0 : 6; break;  // pointer
            case 6: {                                // clipboard
                if (have < 8) return true;
                int32_t len = int32_t(Get32(b + 4));
                // A negative length marks the extended clipboard form, whose size is the absolute
                // value. Widening to 64 bits before the negation keeps the lowest int32_t from
                // overflowing. The text itself is skipped.
                uint64_t l = len < 0 ? uint64_t(-int64_t(len)) : uint64_t(len);
                if (l > (size_t(1) << 20)) {
                    error = "clipboard text too long";
                    return false;
                }
                used = have < 8 + l ? 0 : size_t(8 + l);
                break;
            }
            // An unknown type has an unknown length, so the next message could not be found; the
            // connection is given up.
            default: error = "unknown client message " + std::to_string(b[0]); return false;
            }
            // The cases above leave used at 0 when their message is incomplete; without this
            // return the loop would spin on the same bytes.
            if (used == 0) return true;
            break;
        }
        buf_.erase(0, used);
    }
}

// ---- the server ----

RecordingCursor::RecordingCursor(int fd, uint64_t size, uint64_t every, size_t keep)
    : fd_(fd), size_(size), every_(every), keep_(keep), pixels_(kFrameBytes) {
    // A failed open sets atEnd_, so the first step() returns false and run() ends there; the
    // constructor reports nothing itself.
    open(0);
}

RecordingCursor::~RecordingCursor() = default;

// Starts a new reader at a byte offset, which must be the beginning of a record. It works on a
// duplicate of fd_, so closing the stream leaves fd_ usable for the next call. The duplicate
// shares its file position with fd_, hence the explicit seek, also for offset 0.
bool RecordingCursor::open(uint64_t offset) {
    reader_.reset();
    int dup = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    FILE* f = dup >= 0 ? ::fdopen(dup, "rb") : nullptr;
    if (f == nullptr || std::fseek(f, long(offset), SEEK_SET) != 0) {
        if (f != nullptr)
            std::fclose(f);
        else if (dup >= 0)
            ::close(dup);
        atEnd_ = true;
        return false;
    }
    base_ = offset;
    atEnd_ = false;
    reader_.reset(
        new corvane::RecordingReader(new corvane::FileSource(f, size_ - offset), pixels_.data(), pixels_.size()));
    return true;
}

// Reads one record into f_ and pixels_, and now and then keeps a copy of the whole picture (a
// Mark) for seek() to return to. False means the end or an unreadable record; atEnd_ then stays
// set until open() runs again.
bool RecordingCursor::step() {
    if (atEnd_ || !reader_) return false;
    if (reader_->Next(f_) != corvane::RecordingReader::kRecord) {
        atEnd_ = true;
        return false;
    }
    // The reader counts from where it was opened. With base_ 5000, a record it puts at 200 lies at
    // 5200 in the file.
    f_.offset += base_;
    next_++;
    uint64_t bytes = 24 + uint64_t(f_.payloadBytes > 0 ? f_.payloadBytes : 0);
    sinceMark_ += bytes;
    // Marks are in rising order of next. After a jump back, records pass by again that already
    // have their marks; comparing with the last one avoids duplicates and keeps the order.
    bool known = !marks_.empty() && marks_.back().next >= next_;
    if (sinceMark_ < every_ || known || f_.layout.width <= 0 || f_.layout.height <= 0) return true;
    sinceMark_ = 0;
    size_t n = f_.layout.rowStride * size_t(f_.layout.height) * 4;
    if (n > pixels_.size()) return true;
    // The mark holds the state after this record: next_ already counts it, and the offset is where
    // the following record begins.
    marks_.push_back(
        Mark{next_, f_.offset + bytes, f_, std::vector<unsigned char>(pixels_.begin(), pixels_.begin() + long(n))});
    kept_ += n;
    if (kept_ > keep_) {
        // Every other one goes, and they come half as often from here on.
        std::vector<Mark> half;
        kept_ = 0;
        // Keeps indices 1, 3, 5: of six marks the second, fourth and sixth stay. Doubling every_
        // matches the spacing of new marks to the thinned ones, so memory stays near keep_ however
        // long the recording is, at the price of longer replays after a jump back.
        for (size_t i = 1; i < marks_.size(); i += 2) {
            kept_ += marks_[i].pixels.size();
            half.push_back(std::move(marks_[i]));
        }
        marks_.swap(half);
        every_ *= 2;
    }
    return true;
}

// Leaves the picture as it is after record `index`, so next_ becomes index + 1. A target past the
// end stops at the last record and still returns true; false means the file could not be opened
// again.
bool RecordingCursor::seek(int index) {
    if (index < 0) index = 0;
    restoredFrom_ = 0;
    // Records build on the picture before them, so going back needs a restart while going forward
    // just steps on. With next_ at 10, record 9 is on show: seek(9) does nothing, seek(12) reads
    // three more, seek(4) goes back.
    if (index + 1 < next_ || next_ == 0) {
        // The latest copy at or before the target, else the first record again.
        const Mark* m = nullptr;
        // The order is rising, so the last match is the nearest. For index 40 and marks with next
        // 10, 30 and 50, the one at 30 is taken and 11 records are replayed.
        for (const Mark& k : marks_)
            if (k.next <= index + 1) m = &k;
        if (m != nullptr) {
            std::memcpy(pixels_.data(), m->pixels.data(), m->pixels.size());
            if (!open(m->offset)) return false;
            f_ = m->f;
            next_ = m->next;
            restoredFrom_ = m->next;
        } else {
            if (!open(0)) return false;
            next_ = 0;
        }
        sinceMark_ = 0;
    }
    while (next_ < index + 1 && step()) {
    }
    return true;
}

// State shared by control() and the playback thread, guarded by mu. name and ticket are set before
// the Play enters plays_ and do not change later, so they are read without the lock. control()
// leaves its wishes in paused, speed and seekTo; run() picks them up on its next pass and reports
// back in position, duration, ended and records.
struct PlaybackServer::Play {
    std::string name;
    std::string ticket;
    std::chrono::steady_clock::time_point issued = std::chrono::steady_clock::now();
    std::mutex mu;
    bool attached = false;
    bool paused = false;
    double speed = 1.0;
    int64_t seekTo = -1;  // pending seek, ms
    int64_t position = 0, duration = 0;
    bool ended = false, gone = false;
    int records = 0;
    std::string error;
};

PlaybackServer::~PlaybackServer() { stopAll(); }

// The playback threads are detached and use this object, so destruction has to wait for playing_
// to reach 0. The wait is bounded: 600 rounds of 20 ms, 12 s in all.
void PlaybackServer::stopAll() {
    stop_ = true;
    // Each notices within 50 ms, or within a send's 10 s to a client that stopped reading.
    for (int i = 0; i < 600 && playing_.load() > 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// One call does up to three things: it finds the Play by ticket, or creates one for the recording
// in "f", applies the optional "op", and returns the state as JSON. A request without "op"
// therefore just polls. An op does not wait for its effect, so the position returned may still be
// the one before a seek.
std::string PlaybackServer::control(const std::string& query, int& status, const std::string& person,
                                    const std::string& address) {
    status = 200;
    std::string ticket = Param(query, "t");
    std::shared_ptr<Play> p;
    std::lock_guard<std::mutex> g(mu_);
    // Tickets never taken up, and plays that ended, go.
    for (auto it = plays_.begin(); it != plays_.end();) {
        std::lock_guard<std::mutex> pg(it->second->mu);
        bool stale = !it->second->attached &&
                     std::chrono::steady_clock::now() - it->second->issued > std::chrono::seconds(kTicketSeconds);
        it = stale || it->second->gone ? plays_.erase(it) : std::next(it);
    }
    if (ticket.empty()) {
        std::string name = Param(query, "f");
        int times = -1;
        // Opened just to learn whether the recording exists; both descriptors are closed again and
        // run() opens it anew by name.
        int fd = recorder_.openForReading(name, &times);
        if (fd < 0) {
            status = 404;
            return "{\"error\":\"no such recording\"}\n";
        }
        ::close(fd);
        if (times >= 0) ::close(times);
        if (int(plays_.size()) >= kMaxPlaying * 4) {
            status = 503;
            return "{\"error\":\"too many playbacks\"}\n";
        }
        p = std::make_shared<Play>();
        p->name = name;
        p->ticket = Ticket();
        if (p->ticket.empty()) {
            status = 503;
            return "{\"error\":\"no random ticket\"}\n";
        }
        plays_[p->ticket] = p;
        Audit("recording-play", person, address, {{"file", name}});
    } else {
        auto it = plays_.find(ticket);
        if (it == plays_.end()) {
            status = 404;
            return "{\"error\":\"no such playback\"}\n";
        }
        p = it->second;
    }
    std::lock_guard<std::mutex> pg(p->mu);
    std::string op = Param(query, "op");
    if (op == "pause") {
        p->paused = true;
    } else if (op == "play") {
        // Play after the end starts over. run() clears `ended` when it carries out the seek.
        if (p->ended) p->seekTo = 0;
        p->paused = false;
    } else if (op == "seek") {
        std::string ms = Param(query, "ms");
        // Digits alone and at most 12 of them, so stoll can neither throw nor overflow.
        if (ms.empty() || ms.size() > 12 || ms.find_first_not_of("0123456789") != std::string::npos) {
            status = 400;
            return "{\"error\":\"seek wants ms=N\"}\n";
        }
        p->seekTo = std::stoll(ms);
    } else if (op == "speed") {
        std::string x = Param(query, "x");
        char* end = nullptr;
        double v = x.empty() ? 0 : std::strtod(x.c_str(), &end);
        // An empty x leaves end null and is refused, as is trailing text such as "2x". The negated
        // range test also refuses NaN, for which both comparisons are false.
        if (end == nullptr || *end != 0 || !(v >= 0.25 && v <= 8)) {
            status = 400;
            return "{\"error\":\"speed wants x between 0.25 and 8\"}\n";
        }
        p->speed = v;
    } else if (!op.empty()) {
        status = 400;
        return "{\"error\":\"op is pause, play, seek or speed\"}\n";
    }
    char num[160];
    std::snprintf(num, sizeof num,
                  "\"position\":%lld,\"duration\":%lld,\"speed\":%g,\"paused\":%s,\"ended\":%s,\"records\":%d",
                  (long long)p->position, (long long)p->duration, p->speed, p->paused ? "true" : "false",
                  p->ended ? "true" : "false", p->records);
    return "{\"ticket\":" + JsonString(p->ticket) + ",\"name\":" + JsonString(p->name) + "," + num +
           (p->error.empty() ? "" : ",\"error\":" + JsonString(p->error)) + "}\n";
}

// Owns fd from here on: it is closed on failure, or by the playback thread when run() returns. The
// caller is held up while the request head comes in; the playback itself runs on its own thread.
void PlaybackServer::serve(int fd, const std::string& peer) {
    // The request head: read whole within 5 s.
    std::string head;
    auto start = std::chrono::steady_clock::now();
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        // The remaining time is worked out anew for each byte, so a client that trickles its
        // request cannot stretch the 5 s.
        int left = 5000 -
                   int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                           .count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) <= 0 || head.size() > 8192) {
            ::close(fd);
            return;
        }
        // Up to the head's end only: what follows is the client's first frame.
        ssize_t got = ::recv(fd, buf, 1, 0);
        if (got <= 0) {
            ::close(fd);
            return;
        }
        head.append(buf, size_t(got));
    }
    auto fail = [&](int status, const char* why) {
        std::string body = std::string(why) + "\n";
        SendAll(fd, "HTTP/1.1 " + std::to_string(status) + " " + (status == 404 ? "Not Found" : "Service Unavailable") +
                        "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body);
        ::close(fd);
    };
    // sp is the second space, the end of the request target. A '?' beyond it belongs to the
    // version or a header and does not start a query.
    size_t q = head.find('?'), sp = head.find(' ', head.find(' ') + 1);
    std::string query = q != std::string::npos && q < sp ? head.substr(q + 1, sp - q - 1) : "";
    std::shared_ptr<Play> play;
    {
        // Looking up and marking happen under the locks, so of two connections with the same
        // ticket one gets the Play and the other a 404.
        std::lock_guard<std::mutex> g(mu_);
        auto it = plays_.find(Param(query, "t"));
        if (it != plays_.end()) {
            std::lock_guard<std::mutex> pg(it->second->mu);
            if (!it->second->attached) {
                it->second->attached = true;
                play = it->second;
            }
        }
    }
    if (!play) return fail(404, "no such playback ticket (tickets last 30 s and open one playback)");
    if (playing_.fetch_add(1) >= kMaxPlaying) {
        playing_--;
        return fail(503, "too many playbacks at once");
    }
    std::fprintf(stderr, "corvane-gateway: playback of %s for %s\n", play->name.c_str(), peer.c_str());
    // The thread holds its own reference to the Play, which therefore outlives its removal from
    // plays_.
    std::thread([this, fd, play, head] {
        run(fd, play, head);
        ::close(fd);
        std::lock_guard<std::mutex> g(play->mu);
        play->gone = true;
        playing_--;
    }).detach();
}

// The whole playback on one thread: WebSocket answer, opening the recording, RFB handshake, then a
// loop that applies controls, advances the recording, sends changes and reads the client. It
// returns on a failed send, a client error or stop_; fd is left for the caller to close.
void PlaybackServer::run(int fd, std::shared_ptr<Play> play, std::string head) {
    // The WebSocket's answer.
    std::string key = Header(head, "Sec-WebSocket-Key") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char sha[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), sha);
    // 20 digest bytes become 28 characters and a terminating zero, which lets the buffer be read
    // as a C string below.
    unsigned char accept[64];
    EVP_EncodeBlock(accept, sha, sizeof sha);
    std::string protocols = Header(head, "Sec-WebSocket-Protocol");
    std::string answer =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        std::string(reinterpret_cast<char*>(accept)) + "\r\n";
    if (protocols.find("binary") != std::string::npos) answer += "Sec-WebSocket-Protocol: binary\r\n";
    if (!SendAll(fd, answer + "\r\n")) return;

    // The recording, its times and its first frame (for the screen size).
    int timesFd = -1;
    int recFd = recorder_.openForReading(play->name, &timesFd);
    std::vector<int64_t> times;
    if (timesFd >= 0) {
        struct stat st;
        std::string text;
        if (::fstat(timesFd, &st) == 0 && size_t(st.st_size) <= kMaxTimesBytes) {
            text.resize(size_t(st.st_size));
            ssize_t got = ::pread(timesFd, &text[0], text.size(), 0);
            text.resize(got > 0 ? size_t(got) : 0);
            // A line the writer had not finished yet is not a time.
            size_t last = text.rfind('\n');
            text.resize(last == std::string::npos ? 0 : last + 1);
        }
        std::string why;
        if (!ParseFrameTimes(text.data(), text.size(), times, why)) times.clear();
        ::close(timesFd);
    }
    if (recFd < 0) return;
    struct stat st;
    if (::fstat(recFd, &st) != 0) {
        ::close(recFd);
        return;
    }
    const uint64_t size = uint64_t(st.st_size);
    // Without times, records are spaced evenly: record 25 lies at 2500 ms.
    auto timeOf = [&](int index) {
        return index < int(times.size()) ? times[size_t(index)] : index * kPaceWithoutTimesMs;
    };

    RecordingCursor cursor(recFd, size);
    const corvane::RecordingFrame& f = cursor.frame();
    int next = 0;  // index of the next record to read
    bool atEnd = false;
    // Wraps the cursor so that next and atEnd follow it. The direct cursor.seek() further down has
    // to copy both by hand for the same reason.
    auto step = [&]() -> bool {
        bool ok = cursor.step();
        next = cursor.next(), atEnd = cursor.atEnd();
        return ok;
    };
    // The first record is read before the handshake because ServerInit must name a screen size.
    if (!step() || f.layout.width <= 0 || f.layout.height <= 0) {
        std::lock_guard<std::mutex> g(play->mu);
        play->error = "the recording holds no frame";
        play->ended = true;
        ::close(recFd);
        return;
    }
    int width = f.layout.width, height = f.layout.height;
    {
        std::lock_guard<std::mutex> g(play->mu);
        play->duration = times.empty() ? 0 : times.back();
        if (times.empty()) play->duration = 0;
    }

    // RFB: version, security None, ServerInit once the client has spoken.
    if (!SendAll(fd, WsFrame("RFB 003.008\n"))) return ::close(recFd), void();
    WsReader ws;
    RfbClientReader rfb;
    RfbClientReader::Events ev;
    bool initSent = false, securitySent = false, wantUpdate = false, dirty = true, sizeChanged = false;
    std::vector<unsigned char> shown;  // what the client has: width x height RGB
    int shownW = 0, shownH = 0;
    using Clock = std::chrono::steady_clock;
    // While running, position is posStart plus the wall time since wallStart times speed. A change
    // of speed, pause or position must therefore set both again.
    auto wallStart = Clock::now();
    int64_t posStart = 0;  // playback position at wallStart
    int64_t position = 0;
    double speed = 1.0;
    bool paused = false;

    // rowStride counts pixels, not bytes. In kBGRX order red is the third byte of a pixel;
    // otherwise the unused byte comes first and red is last.
    auto rgbAt = [&](int x, int y, unsigned char* out) {
        const unsigned char* p = f.pixels + (size_t(y) * f.layout.rowStride + size_t(x)) * 4;
        if (f.layout.order == ::PixelOrder::kBGRX) {
            out[0] = p[2], out[1] = p[1], out[2] = p[0];
        } else {
            out[0] = p[3], out[1] = p[2], out[2] = p[1];
        }
    };
    // Sends the tiles that differ from what the client has: JPEG in Tight where the client
    // takes it, else raw pixels in its format.
    auto sendUpdate = [&]() -> bool {
        bool tight = std::find(ev.encodings.begin(), ev.encodings.end(), 7) != ev.encodings.end();
        bool desktopSize = std::find(ev.encodings.begin(), ev.encodings.end(), -223) != ev.encodings.end();
        std::string msg;
        int rects = 0;
        std::string body;
        if (width != shownW || height != shownH) {
            if (desktopSize) {
                Put16(body, 0), Put16(body, 0), Put16(body, width), Put16(body, height), Put32(body, uint32_t(-223));
                rects++;
            }
            // The new copy is all zeros, which a black tile would equal; sizeChanged makes the
            // tiles go out regardless of the comparison.
            shown.assign(size_t(width) * height * 3, 0);
            shownW = width, shownH = height;
            sizeChanged = true;
        }
        const int tile = 64;
        std::vector<uint8_t> rgb;
        // Tiles at the right and bottom edges are smaller: 1920 by 1080 gives 30 by 17 tiles, the
        // last row 56 lines high.
        for (int ty = 0; ty < height; ty += tile) {
            int th = std::min(tile, height - ty);
            for (int tx = 0; tx < width; tx += tile) {
                int tw = std::min(tile, width - tx);
                rgb.resize(size_t(tw) * th * 3);
                bool same = !sizeChanged;
                // No early exit on a difference: the loop also fills rgb, which must be complete
                // for encoding.
                for (int y = 0; y < th; y++) {
                    unsigned char* row = &rgb[size_t(y) * tw * 3];
                    for (int x = 0; x < tw; x++) rgbAt(tx + x, ty + y, row + 3 * x);
                    unsigned char* old = &shown[(size_t(ty + y) * width + tx) * 3];
                    if (same && std::memcmp(old, row, size_t(tw) * 3) != 0) same = false;
                }
                if (same) continue;
                for (int y = 0; y < th; y++)
                    std::memcpy(&shown[(size_t(ty + y) * width + tx) * 3], &rgb[size_t(y) * tw * 3], size_t(tw) * 3);
                Put16(body, tx), Put16(body, ty), Put16(body, tw), Put16(body, th);
                if (tight) {
                    std::string jpeg = EncodeJpeg(rgb, tw, th, 85);
                    Put32(body, 7);
                    body.push_back(char(0x90));
                    size_t l = jpeg.size();
                    // Tight's compact length: seven bits per byte, lowest first, with the top bit
                    // saying that another byte follows. 5000 is sent as 0x88, 0x27.
                    body.push_back(char((l & 0x7F) | (l > 0x7F ? 0x80 : 0)));
                    if (l > 0x7F) body.push_back(char(((l >> 7) & 0x7F) | (l > 0x3FFF ? 0x80 : 0)));
                    if (l > 0x3FFF) body.push_back(char((l >> 14) & 0xFF));
                    body += jpeg;
                } else {
                    Put32(body, 0);
                    for (size_t i = 0; i < size_t(tw) * th; i++) {
                        uint32_t v = uint32_t(rgb[3 * i]) << ev.redShift | uint32_t(rgb[3 * i + 1]) << ev.greenShift |
                                     uint32_t(rgb[3 * i + 2]) << ev.blueShift;
                        for (int k = 0; k < 4; k++)
                            body.push_back(char(ev.bigEndian ? v >> (24 - 8 * k) : v >> (8 * k)));
                    }
                }
                rects++;
            }
        }
        sizeChanged = false;
        // Message type 0 and a padding byte, then the count, which is known after the tiles have
        // been compared. It can be 0 when new records changed nothing visible; the client's
        // request is still answered.
        msg.push_back(0), msg.push_back(0);
        Put16(msg, rects);
        return SendAll(fd, WsFrame(msg + body));
    };

    bool ok = true;
    while (ok && !stop_.load()) {
        // Controls from the page.
        int64_t seek = -1;
        {
            std::lock_guard<std::mutex> g(play->mu);
            // Taking the seek clears it, so it runs once. Of several seeks set between two passes,
            // the last one counts.
            if (play->seekTo >= 0) seek = play->seekTo, play->seekTo = -1;
            if (play->speed != speed || play->paused != paused) {
                // Restarts the clock at the current position, so time already played is not
                // multiplied by the new speed. From 10000 ms, half a second at speed 4 leads to
                // 12000.
                posStart = position, wallStart = Clock::now();
                speed = play->speed, paused = play->paused;
            }
        }
        if (seek >= 0) {
            // timeOf(next - 1) is the time of the record on show; a target at or after it is
            // reached by stepping forward below.
            if (seek < timeOf(next - 1)) {
                // Back: from the nearest copy of the frame before it (or the first record).
                int target = 0;
                while (timeOf(target + 1) <= seek && (times.empty() || target + 1 < int(times.size()))) target++;
                if (!cursor.seek(target)) break;
                next = cursor.next(), atEnd = cursor.atEnd();
            }
            while (!atEnd && timeOf(next) <= seek && step()) {
            }
            position = seek;
            posStart = position, wallStart = Clock::now();
            dirty = true;
            std::lock_guard<std::mutex> g(play->mu);
            play->ended = false;
        }
        if (!paused) {
            double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - wallStart).count();
            position = posStart + int64_t(elapsed * speed);
            // Reads the records that have come due in one go. Pictures in between are not sent;
            // the comparison with `shown` covers their changes in the next update.
            while (!atEnd && timeOf(next) <= position) {
                if (step()) dirty = true;
            }
            if (atEnd) {
                position = std::min(position, timeOf(next - 1));
                std::lock_guard<std::mutex> g(play->mu);
                play->ended = true;
                // Pausing in the Play, not in the local copy, lets the next pass notice it and
                // restart the clock, so position stands still at the end.
                play->paused = true;
            }
        }
        if (f.layout.width > 0 && f.layout.height > 0 && (f.layout.width != width || f.layout.height != height)) {
            width = f.layout.width, height = f.layout.height;
            dirty = true;
        }
        {
            std::lock_guard<std::mutex> g(play->mu);
            play->position = position;
            play->records = next;
            // The length is unknown until the end has been read, so the reported duration grows
            // with the records.
            if (times.empty()) play->duration = atEnd ? timeOf(next - 1) : std::max(play->duration, timeOf(next));
        }
        // A request stays open until there is something new, and one request gets one update. A
        // slow client thus receives fewer updates, not a backlog.
        if (initSent && wantUpdate && dirty) {
            if (!sendUpdate()) break;
            wantUpdate = false;
            dirty = false;
        }
        // Wait for the client or the next record, at most 50 ms (controls).
        int waitMs = 50;
        if (!paused && !atEnd) {
            // The distance in recording time is divided by the speed: 200 ms ahead at speed 8 is
            // due in 25 ms.
            double due = double(timeOf(next) - position) / speed;
            waitMs = int(std::max(0.0, std::min(50.0, due)));
        }
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, waitMs);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        unsigned char in[4096];
        ssize_t got = ::recv(fd, in, sizeof in, 0);
        if (got <= 0) break;
        std::string data, pong, why;
        if (!ws.feed(in, size_t(got), data, pong)) break;
        if (!pong.empty() && !SendAll(fd, pong)) break;
        int before = ev.updateRequests;
        if (!rfb.feed(reinterpret_cast<const unsigned char*>(data.data()), data.size(), ev, why)) {
            std::fprintf(stderr, "corvane-gateway: playback client: %s\n", why.c_str());
            break;
        }
        // One read can complete several handshake phases at once. These checks stand in protocol
        // order, so the replies leave in that order too.
        if (ev.version && !securitySent) {
            securitySent = true;
            std::string s;
            if (ev.minor >= 7) {
                s.push_back(1), s.push_back(1);  // one type: None
            } else {
                Put32(s, 1);
            }
            ok = SendAll(fd, WsFrame(s));
        }
        if (ev.security) {
            ev.security = false;
            std::string s;
            // From 3.8 on, a security result follows even for type None; 3.7 clients expect
            // nothing here and would misread it.
            if (ev.minor >= 8) Put32(s, 0);
            if (!s.empty()) ok = ok && SendAll(fd, WsFrame(s));
        }
        if (ev.init && !initSent) {
            initSent = true;
            std::string s;
            Put16(s, width), Put16(s, height);
            // 32 bits, depth 24, little-endian true colour, red at 16.
            const unsigned char pf[16] = {32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0};
            s.append(reinterpret_cast<const char*>(pf), sizeof pf);
            std::string name = "Recording " + play->name;
            Put32(s, uint32_t(name.size()));
            ok = ok && SendAll(fd, WsFrame(s + name));
            // The size may have changed since the first record, so the copy is set up for what
            // ServerInit has just announced.
            shownW = width, shownH = height;
            shown.assign(size_t(width) * height * 3, 0);
            sizeChanged = true;  // the first update is the whole screen
        }
        // The raw path in sendUpdate() writes four bytes a pixel, which other depths or a colour
        // map could not use.
        if (ev.pixelFormat && (ev.bitsPerPixel != 32 || !ev.trueColour)) {
            std::fprintf(stderr, "corvane-gateway: playback client wants %d bits a pixel; only 32 are served\n",
                         ev.bitsPerPixel);
            break;
        }
        // The counter grows across calls, so a difference means that this read brought a new
        // request.
        if (ev.updateRequests != before) wantUpdate = true;
    }
    ::close(recFd);
}

}  // namespace gateway
