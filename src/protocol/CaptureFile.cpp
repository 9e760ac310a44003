#include "CaptureFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

int OpenPrivateOutput(const char* path) {
    if (path == nullptr || *path == 0) {
        errno = ENOENT;
        return -1;
    }
    // No O_TRUNC: a file that turns out to be someone else's must stay as it was.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    bool ok = true;
    if (S_ISREG(st.st_mode)) {
        if (st.st_uid != ::geteuid()) {
            ok = false;
            errno = EPERM;
        } else {
            ok = ::fchmod(fd, 0600) == 0 && ::ftruncate(fd, 0) == 0;
        }
    } else if (S_ISFIFO(st.st_mode)) {
        if (st.st_uid != ::geteuid()) {
            ok = false;
            errno = EPERM;
        }
    } else if (!S_ISCHR(st.st_mode)) {
        ok = false;
        errno = EINVAL;
    }
    if (!ok) {
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

namespace {

uint32_t Be32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The guard, in the forked child: only system calls from here on. Waits until the writer
// ends; a writer that said "all whole" (one byte) leaves the file alone, one that died
// (end of file on the pipe) gets its partial last record cut off.
[[noreturn]] void Guard(int file, int reader, int pipe) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    // Nothing of the writer's stays open here but the file and the pipe.
    int f = ::fcntl(file, F_DUPFD, 3), r = ::fcntl(reader, F_DUPFD, 3), p = ::fcntl(pipe, F_DUPFD, 3);
    if (f < 0 || r < 0 || p < 0) ::_exit(1);
    if (::dup2(f, 0) < 0 || ::dup2(p, 1) < 0 || ::dup2(r, 2) < 0) ::_exit(1);
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    unsigned char b;
    ssize_t got;
    do {
        got = ::read(1, &b, 1);
    } while (got < 0 && errno == EINTR);
    if (got == 1) ::_exit(0);
    struct stat st;
    if (::fstat(0, &st) != 0) ::_exit(1);
    off_t size = st.st_size, at = 0;
    while (at < size) {
        unsigned char h[24];
        if (size - at < off_t(sizeof h)) break;
        if (::pread(2, h, sizeof h, at) != ssize_t(sizeof h) || h[0] != 0) ::_exit(0);  // not ours to judge
        int32_t length = int32_t(Be32(h + 20));
        off_t next = at + off_t(sizeof h) + (length > 0 ? off_t(length) : 0);
        if (next > size) break;
        at = next;
    }
    if (at < size) ::ftruncate(0, at);
    ::_exit(0);
}

}  // namespace

CaptureFile::CaptureFile(int fd, bool owned) : fd_(fd), owned_(owned) {
    struct stat st;
    regular_ = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular_) {
        off_t at = ::lseek(fd, 0, SEEK_CUR);
        committed_ = at > 0 ? (unsigned long long)at : 0;
    }
}

CaptureFile::~CaptureFile() {
    StopGuard();
    if (owned_ && fd_ >= 0) ::close(fd_);
}

CaptureFile* CaptureFile::Create(const char* path) {
    int fd = OpenPrivateOutput(path);
    if (fd < 0) return nullptr;
    CaptureFile* c = new CaptureFile(fd, true);
    if (c->regular_) c->StartGuard();
    return c;
}

CaptureFile* CaptureFile::Adopt(int fd) {
    if (fd < 0) return nullptr;
    CaptureFile* c = new CaptureFile(fd, true);
    if (c->regular_) c->StartGuard();
    return c;
}

CaptureFile* CaptureFile::ToSink(RecordSink sink, void* context) {
    if (sink == nullptr) return nullptr;
    CaptureFile* c = new CaptureFile(-1, false);
    c->sink_ = sink;
    c->sinkContext_ = context;
    return c;
}

void CaptureFile::StartGuard() {
    // The writer's descriptor is write-only: the guard reads the records through its own.
    char self[48];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    int reader = ::open(self, O_RDONLY | O_CLOEXEC);
    if (reader < 0) return;
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
        ::close(reader);
        return;
    }
    // Taken before the fork, on the open file the guard shares: held from the start until
    // the guard is done, whoever closes first.
    ::flock(fd_, LOCK_EX | LOCK_NB);
    pid_t pid = ::fork();
    if (pid == 0) Guard(fd_, reader, p[0]);
    ::close(p[0]);
    ::close(reader);
    if (pid < 0) {
        ::close(p[1]);
        return;
    }
    guardPipe_ = p[1];
    guard_ = pid;
}

void CaptureFile::StopGuard() {
    if (guard_ < 0) return;
    // Every record in the file is whole: the guard may go without looking.
    unsigned char done = 1;
    while (::write(guardPipe_, &done, 1) < 0 && errno == EINTR) {
    }
    ::close(guardPipe_);
    while (::waitpid(guard_, nullptr, 0) < 0 && errno == EINTR) {
    }
    guardPipe_ = -1;
    guard_ = -1;
}

void CaptureFile::BeginRecord() {
    record_.clear();
    record_.push_back(0);
    inRecord_ = true;
    tooLarge_ = false;
}

void CaptureFile::Append(const unsigned char* bytes, size_t n) {
    if (!inRecord_ || tooLarge_) return;
    if (record_.size() + n > kMaxRecordBytes) {
        tooLarge_ = true;
        record_.clear();
        record_.shrink_to_fit();
        return;
    }
    record_.insert(record_.end(), bytes, bytes + n);
}

void CaptureFile::DropRecord() {
    inRecord_ = false;
    record_.clear();
}

bool CaptureFile::EndRecord() {
    if (!inRecord_) return !failed_;
    inRecord_ = false;
    if (tooLarge_) {
        std::printf("record of more than %zu bytes left out of the recording\n", kMaxRecordBytes);
        std::fflush(stdout);
        tooLarge_ = false;
        return !failed_;
    }
    bool ok = WriteRecord(record_.data(), record_.size(), nullptr, 0);
    record_.clear();
    return ok;
}

bool CaptureFile::WriteAll(const unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd_, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            failureErrno_ = w < 0 ? errno : ENOSPC;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool CaptureFile::WriteRecord(const unsigned char* header, size_t headerBytes, const unsigned char* payload, size_t n) {
    if (sink_ != nullptr && !failed_) {
        bool ok;
        if (payload == nullptr || n == 0) {
            ok = sink_(sinkContext_, header, headerBytes);
        } else {
            std::vector<unsigned char> whole(header, header + headerBytes);
            whole.insert(whole.end(), payload, payload + n);
            ok = sink_(sinkContext_, whole.data(), whole.size());
        }
        if (!ok) {
            failed_ = true;
            return false;
        }
        committed_ += headerBytes + n;
        records_++;
        return true;
    }
    if (failed_ || fd_ < 0) return false;
    if (hook_ != nullptr) hook_(hookContext_, headerBytes + n);
    bool ok;
    if (payload == nullptr || n == 0) {
        ok = WriteAll(header, headerBytes);
    } else {
        // One buffer, one write: two writes would leave a header alone in the file more often.
        record_.assign(header, header + headerBytes);
        record_.insert(record_.end(), payload, payload + n);
        ok = WriteAll(record_.data(), record_.size());
        record_.clear();
    }
    if (!ok) {
        failed_ = true;
        // Whatever part of the record got in is cut off again; nothing follows it.
        if (regular_ && ::ftruncate(fd_, off_t(committed_)) == 0) ::lseek(fd_, off_t(committed_), SEEK_SET);
        return false;
    }
    committed_ += headerBytes + n;
    records_++;
    return true;
}
