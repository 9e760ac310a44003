#pragma once
#include <sys/types.h>

#include <cstddef>
#include <vector>

// Opens path for writing a new private file: never through a symbolic link at the path,
// never a file another user owns (EPERM); a regular file is emptied and made 0600, a new
// one is created 0600. FIFOs of our own and character devices are opened as they are.
// Returns the descriptor (close-on-exec), or -1 with errno set.
int OpenPrivateOutput(const char* path);

// A session recording being written. Each framebuffer update is collected whole in memory
// and written with one write once the screen has read all of it, so the file holds whole
// records only: an update cut by a lost connection is left out, and so is everything after
// a failed write. A kill can still cut the write of a large record in the kernel, so for a
// regular file a small guard process (forked, async-signal-safe code only) outlives the
// writer, cuts a partial last record off and holds an flock on the file while it watches.
class CaptureFile {
public:
    // Takes fd when owned; the guard is started only by Create.
    explicit CaptureFile(int fd, bool owned = false);
    ~CaptureFile();
    // OpenPrivateOutput, then the guard for a regular file; null with errno set.
    static CaptureFile* Create(const char* path);
    // Takes a descriptor the caller opened for writing (a file it named and created itself)
    // and starts the guard as Create does.
    static CaptureFile* Adopt(int fd);

    // Called with each record just before it is written, on the writer's thread: a record
    // the hook saw may still fail to get in, never the other way round.
    using RecordHook = void (*)(void* context, size_t recordBytes);
    void SetRecordHook(RecordHook hook, void* context) {
        hook_ = hook;
        hookContext_ = context;
    }

    // Instead of a descriptor: each whole record is handed to sink, on the caller's thread
    // (a writer thread behind a queue, say); its answer is what EndRecord returns.
    using RecordSink = bool (*)(void* context, const unsigned char* bytes, size_t n);
    static CaptureFile* ToSink(RecordSink sink, void* context);

    void BeginRecord();  // the record's type byte
    void Append(const unsigned char* bytes, size_t n);
    // Writes the record; false when it could not be written whole (or a write failed before).
    bool EndRecord();
    void DropRecord();
    // Writes a record given whole (the tools' tap); the same rules as EndRecord.
    bool WriteRecord(const unsigned char* header, size_t headerBytes, const unsigned char* payload, size_t n);

    int fd() const { return fd_; }
    bool Failed() const { return failed_; }
    int FailureErrno() const { return failureErrno_; }
    unsigned long long Records() const { return records_; }
    unsigned long long Bytes() const { return committed_; }

    // A record's bytes beyond this are not kept: the screen drops such payloads unread too.
    static constexpr size_t kMaxRecordBytes = 24 + (size_t(7) << 20);

private:
    bool WriteAll(const unsigned char* p, size_t n);
    void StartGuard();
    void StopGuard();

    int fd_;
    bool owned_;
    bool regular_ = false;
    std::vector<unsigned char> record_;
    bool inRecord_ = false;
    bool tooLarge_ = false;
    bool failed_ = false;
    int failureErrno_ = 0;
    unsigned long long records_ = 0;
    unsigned long long committed_ = 0;  // bytes of whole records in the file
    int guardPipe_ = -1;
    pid_t guard_ = -1;
    RecordHook hook_ = nullptr;
    void* hookContext_ = nullptr;
    RecordSink sink_ = nullptr;
    void* sinkContext_ = nullptr;

    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;
};
