// The session's recording and playback: starting and stopping a recording, loading and
// unloading a playback file. The frame loop (ConsoleSession.cpp) acts on the states set here.
#include "ConsoleSession.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "protocol/CaptureFile.h"

namespace corvane {

namespace {

// Copies a path into a 64-byte name buffer; false (buffer untouched) for null or too long.
bool CopyPath(const char* path, char (&name)[64]) {
    if (path == nullptr) return false;
    size_t n = std::strlen(path);
    if (n >= sizeof name) return false;
    std::memcpy(name, path, n + 1);
    return true;
}

}  // namespace

// ---- recording and playback ----
// These only open files and move the state flags; the frame loop picks the flags up (start
// and stop hooks, choice of byte source) and is the only one that touches the protocol and
// socket fields.

// The frame loop ignores a capture that is kOpening.
RecordingStart ConsoleSession::StartRecording(const char* path) {
    Capture idle = Capture::kIdle;
    if (!capture_.compare_exchange_strong(idle, Capture::kOpening)) return RecordingStart::kBusy;
    if (captureFile_.load() != nullptr) {
        capture_.store(Capture::kIdle);
        return RecordingStart::kFileOpen;
    }
    // A playback would feed the capture file stray bytes of the played records.
    if (source_.load() == Source::kPlayback || !CopyPath(path, captureName_)) {
        capture_.store(Capture::kIdle);
        return RecordingStart::kRefused;
    }
    // Never through a planted symbolic link, never into another user's file, 0600.
    CaptureFile* f = CaptureFile::Create(captureName_);
    if (f != nullptr) {
        captureFile_.store(f);
        capture_.store(Capture::kArmed);
        return RecordingStart::kStarted;
    }
    capture_.store(Capture::kIdle);
    return RecordingStart::kOpenFailed;
}

RecordingStart ConsoleSession::StartRecording(CaptureFile* file) {
    if (file == nullptr) return RecordingStart::kRefused;
    Capture idle = Capture::kIdle;
    if (!capture_.compare_exchange_strong(idle, Capture::kOpening)) return RecordingStart::kBusy;
    if (captureFile_.load() != nullptr) {
        capture_.store(Capture::kIdle);
        return RecordingStart::kFileOpen;
    }
    if (source_.load() == Source::kPlayback) {
        capture_.store(Capture::kIdle);
        return RecordingStart::kRefused;
    }
    captureFile_.store(file);
    capture_.store(Capture::kArmed);
    return RecordingStart::kStarted;
}

bool ConsoleSession::CutRecording(CaptureFile* next) {
    if (next == nullptr || capture_.load() != Capture::kRecording) return false;
    CaptureFile* none = nullptr;
    return cutFile_.compare_exchange_strong(none, next);
}

bool ConsoleSession::StopRecording() {
    Capture recording = Capture::kRecording;
    return capture_.compare_exchange_strong(recording, Capture::kStopping);
}

bool ConsoleSession::LoadPlayback(const char* path) {
    std::lock_guard<std::mutex> hold(sourceLock_);
    if (source_.load() == Source::kPlayback || sourceFile_.load() != nullptr) return false;
    // Played records would reach a running recording (the dispatcher still writes their
    // type byte), so a recording must be stopped first.
    if (capture_.load() != Capture::kIdle) return false;
    FILE* f = CopyPath(path, sourceName_) ? std::fopen(sourceName_, "rb") : nullptr;
    if (f == nullptr) {
        source_.store(Source::kNetwork);
        playback_.store(Playback::kNone);
        replayRecords_.store(false);
        return false;
    }
    sourceFile_.store(f);
    playback_.store(Playback::kPlaying);
    replayRecords_.store(true);
    source_.store(Source::kPlayback);  // publishes sourceFile_ to the frame loop
    return true;
}

bool ConsoleSession::UnloadPlayback() {
    std::lock_guard<std::mutex> hold(sourceLock_);
    if (source_.load() == Source::kNetwork || sourceFile_.load() == nullptr) return false;
    source_.store(Source::kNetwork);
    playback_.store(Playback::kNone);
    std::fclose(sourceFile_.exchange(nullptr));
    return true;
}

}  // namespace corvane
