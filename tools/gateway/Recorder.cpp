#include "Recorder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Audit.h"
#include "ConsoleSource.h"
#include "Output.h"
#include "protocol/CaptureFile.h"

namespace gateway {

namespace {

const char kTimesHeader[] = "# corvane frame times: milliseconds since the first record\n";
const char kSuffix[] = ".rec";
const char kTimesSuffix[] = ".times";

bool ParseScaled(const std::string& t, int64_t& out, const char* units, const int64_t* scale) {
    if (t.empty() || t.size() > 20) return false;
    size_t i = 0;
    int64_t v = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        if (v > (INT64_MAX / 10) - 10) return false;
        v = v * 10 + (t[i] - '0');
        i++;
    }
    if (i == 0) return false;
    int64_t m = 1;
    if (i < t.size()) {
        if (i + 1 != t.size()) return false;
        const char* u = std::strchr(units, t[i]);
        if (u == nullptr || t[i] == 0) return false;
        m = scale[u - units];
    }
    if (v <= 0 || v > INT64_MAX / m) return false;
    out = v * m;
    return true;
}

bool EndsWith(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// NAME-YYYYMMDDTHHMMSSZ.rec or NAME-YYYYMMDDTHHMMSSZ-K.rec: the start time, or -1.
int64_t StartOf(const std::string& name, const std::string& console) {
    if (name.size() < console.size() + 1 + 16 + 4 || name.compare(0, console.size() + 1, console + "-") != 0 ||
        !EndsWith(name, kSuffix))
        return -1;
    std::string t = name.substr(console.size() + 1, 16);
    struct tm tm {};
    const char* end = strptime(t.c_str(), "%Y%m%dT%H%M%SZ", &tm);
    if (end == nullptr || *end != 0) return -1;
    std::string rest = name.substr(console.size() + 17, name.size() - console.size() - 17 - 4);
    if (!rest.empty() && (rest.size() < 2 || rest[0] != '-' ||
                          !std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; })))
        return -1;
    return int64_t(timegm(&tm));
}

// A directory only its owner may change: anyone else could plant or swap files in it.
bool PrivateDir(int fd, const std::string& where, std::string& error) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = where + ": not a directory";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        error = where + ": owned by another user";
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        error = where + ": others can write to it (chmod go-w)";
        return false;
    }
    return true;
}

bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

}  // namespace

bool ParseDuration(const std::string& text, int64_t& seconds) {
    static const int64_t scale[] = {1, 60, 3600, 86400};
    return ParseScaled(text, seconds, "smhd", scale);
}

bool ParseSize(const std::string& text, int64_t& bytes) {
    static const int64_t scale[] = {1024, int64_t(1) << 20, int64_t(1) << 30, int64_t(1) << 40};
    return ParseScaled(text, bytes, "KMGT", scale);
}

enum Reason { kStart, kCut, kResume };

// One file: what the session thread has queued for it, and what the writer made of it.
struct Recorder::Segment {
    Segment(Recorder* r, int why) : owner(r), reason(why) {}
    ~Segment() {
        delete file;
        if (times >= 0) ::close(times);
    }
    Recorder* owner;
    int reason;
    // The session thread's.
    int64_t bytes = 0, records = 0;  // queued
    bool ended = false;              // the queue was full: nothing more goes in
    bool gapLogged = false;
    std::chrono::steady_clock::time_point opened = std::chrono::steady_clock::now();
    std::atomic<long long> dropped{0};  // updates left out once ended
    // The writer's.
    std::string name;  // also read under mu_
    CaptureFile* file = nullptr;
    int times = -1;
    bool failed = false;
    bool timesOk = true;
    long long written = 0, writtenBytes = 0;
    std::chrono::steady_clock::time_point first;
};

Recorder::~Recorder() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> g(mu_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    if (dirFd_ >= 0) ::close(dirFd_);
}

bool Recorder::open(const RecordOptions& o, std::string& error) {
    o_ = o;
    if (o.dir.empty()) return true;
    // The top directory may be a link (systemd's StateDirectory with a dynamic user is one);
    // what we create below it never is.
    if (::mkdir(o.dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "record directory " + o.dir + ": " + std::strerror(errno);
        return false;
    }
    int fd = ::open(o.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = "record directory " + o.dir + ": " + std::strerror(errno);
        return false;
    }
    where_ = o.dir;
    if (!PrivateDir(fd, "record directory " + where_, error)) {
        ::close(fd);
        return false;
    }
    if (o.subdir) {
        if (::mkdirat(fd, o.console.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "record directory " + o.dir + "/" + o.console + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        int sub = ::openat(fd, o.console.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int e = errno;
        ::close(fd);
        where_ = o.dir + "/" + o.console;
        if (sub < 0) {
            error =
                "record directory " + where_ + ": " +
                (e == ELOOP || e == ENOTDIR ? std::string("not a directory of our own (a link?)") : std::strerror(e));
            return false;
        }
        fd = sub;
        if (!PrivateDir(fd, "record directory " + where_, error)) {
            ::close(fd);
            return false;
        }
    }
    dirFd_ = fd;
    // A file a kill left without a single record (between a cut and the next frame).
    for (const RecordingEntry& e : list()) {
        if (e.bytes != 0) continue;
        ::unlinkat(dirFd_, e.name.c_str(), 0);
        ::unlinkat(dirFd_, (e.name + kTimesSuffix).c_str(), 0);
    }
    retain();
    thread_ = std::thread([this] { writer(); });
    return true;
}

// ---- the session thread ----

CaptureFile* Recorder::front(std::shared_ptr<Segment>& seg, int reason) {
    seg = std::make_shared<Segment>(this, reason);
    return CaptureFile::ToSink(&Recorder::Sink, seg.get());
}

bool Recorder::Sink(void* context, const unsigned char* bytes, size_t n) {
    auto* seg = static_cast<Segment*>(context);
    Recorder* r = seg->owner;
    // The session holds the segment's file only while current_ or pending_ holds it.
    std::shared_ptr<Segment> sp = r->current_.get() == seg ? r->current_ : r->pending_;
    if (sp.get() != seg) return true;
    return r->queue(sp, bytes, n);
}

bool Recorder::queue(const std::shared_ptr<Segment>& seg, const unsigned char* bytes, size_t n) {
    if (seg->ended) {
        seg->dropped++;
        return true;  // the session goes on; the gap is the recorder's to report
    }
    {
        std::lock_guard<std::mutex> g(mu_);
        // One record larger than the whole queue still goes in when the writer is idle.
        if (queued_ > 0 && queued_ + int64_t(n) > o_.queueBytes) {
            seg->ended = true;
            seg->dropped++;
            return true;
        }
        queue_.push_back(Item{seg, std::vector<unsigned char>(bytes, bytes + n), std::chrono::steady_clock::now()});
        queued_ += int64_t(n);
    }
    wake_.notify_one();
    seg->records++;
    seg->bytes += int64_t(n);
    return true;
}

void Recorder::closeQueued(const std::shared_ptr<Segment>& seg) {
    {
        std::lock_guard<std::mutex> g(mu_);
        queue_.push_back(Item{seg, {}, std::chrono::steady_clock::now()});
    }
    wake_.notify_one();
}

void Recorder::begin(ConsoleSource& s) {
    if (dirFd_ < 0 || current_) return;
    std::shared_ptr<Segment> seg;
    CaptureFile* f = front(seg, kStart);
    if (!s.startRecording(f)) {
        delete f;
        return;
    }
    current_ = seg;
}

void Recorder::afterStep(ConsoleSource& s) {
    if (!current_) return;
    if (current_->ended && !current_->gapLogged) {
        current_->gapLogged = true;
        std::string name;
        {
            std::lock_guard<std::mutex> g(mu_);
            name = current_->name;
        }
        std::fprintf(Out(),
                     "corvane-gateway: recording %s ended early: the disk is behind (more than %lld KB waiting); "
                     "updates are left out until it catches up\n",
                     name.c_str(), (long long)(o_.queueBytes >> 10));
        std::fflush(Out());
        Audit("recording-gap", "", "",
              {{"file", name}, {"records", (long long)current_->records}, {"bytes", (long long)current_->bytes}});
    }
    if (pending_ && !s.cutPending()) {
        // The session writes into the new file now and has let go of the old one.
        current_ = std::move(pending_);
        pending_.reset();
        return;
    }
    if (pending_) return;
    int reason = kCut;
    if (current_->ended) {
        std::lock_guard<std::mutex> g(mu_);
        if (queued_ > 0) return;  // not caught up yet
        reason = kResume;
    } else {
        auto age = std::chrono::steady_clock::now() - current_->opened;
        if (current_->bytes < o_.cutBytes && age < std::chrono::seconds(o_.cutSeconds)) return;
    }
    // The session asks the BMC for the whole screen, which opens the next file.
    std::shared_ptr<Segment> seg;
    CaptureFile* f = front(seg, reason);
    if (!s.cutRecording(f)) {
        delete f;
        return;
    }
    pending_ = seg;
}

void Recorder::end() {
    // A cut the session took but afterStep did not see yet: both may hold records.
    if (current_) closeQueued(current_);
    if (pending_) closeQueued(pending_);
    current_.reset();
    pending_.reset();
}

void Recorder::flush() {
    std::unique_lock<std::mutex> g(mu_);
    drained_.wait(g, [&] { return queue_.empty() && !busy_; });
}

// ---- the writer thread ----

void Recorder::writer() {
    std::unique_lock<std::mutex> g(mu_);
    for (;;) {
        wake_.wait(g, [&] { return quit_ || !queue_.empty(); });
        if (queue_.empty()) break;  // quit_, all written
        Item item = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        g.unlock();
        write(item);
        g.lock();
        queued_ -= int64_t(item.record.size());
        busy_ = false;
        if (queue_.empty()) drained_.notify_all();
    }
    g.unlock();
    if (writing_) closeFile(true);
    drained_.notify_all();
}

void Recorder::closeFile(bool ended) {
    std::shared_ptr<Segment> seg = std::move(writing_);
    writing_.reset();
    if (!seg || seg->file == nullptr) return;
    lastName_ = seg->name;
    lastRecords_ = seg->written;
    lastBytes_ = seg->writtenBytes;
    delete seg->file;  // whole records only; its guard is done with it
    seg->file = nullptr;
    if (seg->times >= 0) ::close(seg->times);
    seg->times = -1;
    if (!ended) return;
    {
        std::lock_guard<std::mutex> g(mu_);
        currentName_.clear();
    }
    std::fprintf(Out(), "corvane-gateway: recording ended: %s (%lld records, %lld bytes)\n", lastName_.c_str(),
                 lastRecords_, lastBytes_);
    std::fflush(Out());
    Audit("recording-stop", "", "", {{"file", lastName_}, {"records", lastRecords_}, {"bytes", lastBytes_}});
    lastName_.clear();
    retain();
}

void Recorder::write(Item& item) {
    if (item.record.empty()) {
        if (writing_ == item.seg) closeFile(true);
        return;
    }
    Segment& seg = *item.seg;
    if (writing_ != item.seg) {
        bool had = writing_ && writing_->file != nullptr;
        long long dropped = writing_ ? writing_->dropped.load() : 0;
        closeFile(false);
        writing_ = item.seg;
        if (!create(seg)) {
            seg.failed = true;
        } else if (seg.reason == kStart || !had) {
            std::fprintf(Out(), "corvane-gateway: recording to %s/%s\n", where_.c_str(), seg.name.c_str());
            Audit("recording-start", "", "", {{"file", seg.name}});
        } else if (seg.reason == kCut) {
            std::fprintf(Out(), "corvane-gateway: recording cut: %s (%lld records, %lld bytes), going on in %s\n",
                         lastName_.c_str(), lastRecords_, lastBytes_, seg.name.c_str());
            Audit("recording-cut", "", "",
                  {{"file", lastName_}, {"records", lastRecords_}, {"bytes", lastBytes_}, {"next", seg.name}});
        } else {
            std::fprintf(Out(),
                         "corvane-gateway: recording resumed in %s with the whole screen; %lld updates were left "
                         "out after %s (%lld records, %lld bytes)\n",
                         seg.name.c_str(), dropped, lastName_.c_str(), lastRecords_, lastBytes_);
            Audit("recording-resume", "", "",
                  {{"file", seg.name}, {"dropped", dropped}, {"previous", lastName_}, {"records", lastRecords_}});
        }
        std::fflush(Out());
        retain();
    }
    if (seg.failed || seg.file == nullptr) return;
    if (o_.beforeWrite) o_.beforeWrite();
    // The time first, so that the times never list fewer records than the file.
    if (seg.written == 0) seg.first = item.at;
    if (seg.times >= 0 && seg.timesOk) {
        char line[32];
        int n = std::snprintf(
            line, sizeof line, "%lld\n",
            (long long)std::chrono::duration_cast<std::chrono::milliseconds>(item.at - seg.first).count());
        seg.timesOk = WriteAll(seg.times, line, size_t(n));
    }
    if (!seg.file->WriteRecord(item.record.data(), item.record.size(), nullptr, 0)) {
        seg.failed = true;
        std::fprintf(Out(), "corvane-gateway: recording %s ends here: %s\n", seg.name.c_str(),
                     std::strerror(seg.file->FailureErrno()));
        std::fflush(Out());
        return;
    }
    seg.written++;
    seg.writtenBytes += (long long)item.record.size();
}

bool Recorder::create(Segment& seg) {
    std::time_t now = std::time(nullptr);
    struct tm tm {};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    // O_EXCL: never into an older recording, never through whatever sits at the name.
    // Numbers within one second only grow, so that names keep the order files were made
    // in even after the first of that second was removed.
    int fd = -1;
    std::string name;
    int k = stamp == lastStamp_ ? lastSeq_ + 1 : 1;
    for (int tries = 0; tries < 20 && fd < 0; tries++, k++) {
        name = o_.console + "-" + stamp + (k > 1 ? "-" + std::to_string(k) : "") + kSuffix;
        fd = ::openat(dirFd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    lastStamp_ = stamp;
    lastSeq_ = k - 1;
    if (fd < 0) {
        std::fprintf(Out(), "corvane-gateway: recording not started: %s/%s: %s\n", where_.c_str(), name.c_str(),
                     std::strerror(errno));
        std::fflush(Out());
        return false;
    }
    seg.times =
        ::openat(dirFd_, (name + kTimesSuffix).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (seg.times < 0 || !WriteAll(seg.times, kTimesHeader, sizeof kTimesHeader - 1)) {
        std::fprintf(Out(), "corvane-gateway: recording %s has no frame times: %s\n", name.c_str(),
                     std::strerror(errno));
        std::fflush(Out());
        if (seg.times >= 0) ::close(seg.times);
        seg.times = -1;
    }
    seg.file = CaptureFile::Adopt(fd);
    {
        std::lock_guard<std::mutex> g(mu_);
        seg.name = name;
        currentName_ = name;
    }
    return true;
}

std::vector<RecordingEntry> Recorder::list() const {
    std::vector<RecordingEntry> out;
    if (dirFd_ < 0) return out;
    int fd = ::openat(dirFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (d == nullptr) {
        if (fd >= 0) ::close(fd);
        return out;
    }
    std::string current;
    {
        std::lock_guard<std::mutex> g(mu_);
        current = currentName_;
    }
    while (dirent* e = ::readdir(d)) {
        RecordingEntry r;
        r.name = e->d_name;
        r.startUnix = StartOf(r.name, o_.console);
        struct stat st;
        if (r.startUnix < 0 || ::fstatat(dirFd_, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        r.bytes = int64_t(st.st_size);
        r.endUnix = int64_t(st.st_mtime);
        r.current = r.name == current;
        out.push_back(r);
    }
    ::closedir(d);
    // Files of one second are numbered in the order they were made: NAME-...Z, -2, -3, ...
    auto seq = [&](const std::string& n) {
        size_t at = o_.console.size() + 17;
        return n.size() > at + 4 && n[at] == '-' ? std::atoi(n.c_str() + at + 1) : 1;
    };
    std::sort(out.begin(), out.end(), [&](const RecordingEntry& a, const RecordingEntry& b) {
        return a.startUnix != b.startUnix ? a.startUnix > b.startUnix : seq(a.name) > seq(b.name);
    });
    return out;
}

int Recorder::openForReading(const std::string& name, int* times) const {
    if (times != nullptr) *times = -1;
    if (dirFd_ < 0 || name.find('/') != std::string::npos || StartOf(name, o_.console) < 0) return -1;
    int fd = ::openat(dirFd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    if (times != nullptr) {
        int t = ::openat(dirFd_, (name + kTimesSuffix).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (t >= 0 && (::fstat(t, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(t);
            t = -1;
        }
        *times = t;
    }
    return fd;
}

// Oldest first, never the file being written: what is older than keepSeconds, then what
// is over keepBytes, goes with its times.
void Recorder::retain() {
    if (o_.keepSeconds <= 0 && o_.keepBytes <= 0) return;
    std::vector<RecordingEntry> all = list();
    std::reverse(all.begin(), all.end());
    std::string keep;
    {
        std::lock_guard<std::mutex> g(mu_);
        keep = currentName_;
    }
    int64_t total = 0;
    for (auto& r : all) {
        struct stat st;
        r.bytes += ::fstatat(dirFd_, (r.name + kTimesSuffix).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_size : 0;
        total += r.bytes;
    }
    int64_t now = int64_t(std::time(nullptr));
    for (auto& r : all) {
        if (r.name == keep) continue;
        bool old = o_.keepSeconds > 0 && now - r.endUnix > o_.keepSeconds;
        bool over = o_.keepBytes > 0 && total > o_.keepBytes;
        if (!old && !over) continue;
        if (::unlinkat(dirFd_, r.name.c_str(), 0) != 0) continue;
        ::unlinkat(dirFd_, (r.name + kTimesSuffix).c_str(), 0);
        total -= r.bytes;
        std::fprintf(Out(), "corvane-gateway: recording removed (%s): %s\n",
                     old ? "older than kept" : "over the size kept", r.name.c_str());
        std::fflush(Out());
    }
}

}  // namespace gateway
