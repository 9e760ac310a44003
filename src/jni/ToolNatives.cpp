// Natives of corvane.jni.ToolNatives: what the console tools need beyond the host contract.
// A host that never calls them sees the library exactly as before.
//  - the library's own lines on fd 1 are moved off the tools' standard output;
//  - connect and login that say why they failed (closed, silent, not a console service);
//  - an abort that ends a login stuck in a read, for a total time bound;
//  - the password arrives as bytes the caller wipes, never as a Java string.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Session.h"
#include "protocol/CaptureFile.h"

namespace {

// Result codes shared with ToolNatives.java.
enum : jint {
    kOk = 1,
    kRefused = 0,
    kClosed = -1,
    kSilent = -2,
    kCannotConnect = -3,
    kNotConsole = -4,
    kNoSecurity = -5,
    kBadArgument = -6,
};

jint FromStatus(corvane::LoginStatus s) {
    switch (s) {
    case corvane::LoginStatus::kOk: return kOk;
    case corvane::LoginStatus::kBadArgument: return kBadArgument;
    case corvane::LoginStatus::kUnreachable: return kCannotConnect;
    case corvane::LoginStatus::kNotConsole: return kNotConsole;
    case corvane::LoginStatus::kRejected: return kNoSecurity;
    case corvane::LoginStatus::kTimedOut: return kSilent;
    case corvane::LoginStatus::kRefused: return kRefused;
    default: return kClosed;
    }
}

// Set while a login reads from the BMC: an abort then closes the session, which wakes it.
std::atomic<bool> inLogin{false};

jobject NewFileDescriptor(JNIEnv* env, int fd) {
    jclass cls = env->FindClass("java/io/FileDescriptor");
    if (cls == nullptr) return nullptr;
    jmethodID ctor = env->GetMethodID(cls, "<init>", "()V");
    jfieldID fid = env->GetFieldID(cls, "fd", "I");
    if (ctor == nullptr || fid == nullptr) return nullptr;
    jobject o = env->NewObject(cls, ctor);
    if (o != nullptr) env->SetIntField(o, fid, fd);
    return o;
}

}  // namespace

extern "C" {

// Points fd 1 at standard error (verbose) or /dev/null and returns a FileDescriptor for the
// original standard output, on which the tool writes its results.
JNIEXPORT jobject JNICALL Java_corvane_jni_ToolNatives_redirectLibraryOutput(JNIEnv* env, jclass, jboolean toStderr) {
    std::fflush(stdout);
    int saved = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (saved < 0) return nullptr;
    int target = toStderr ? ::fcntl(2, F_DUPFD_CLOEXEC, 3) : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (target < 0 || ::dup2(target, 1) < 0) {
        if (target >= 0) ::close(target);
        ::close(saved);
        return nullptr;
    }
    ::close(target);
    // Line by line, so that with --verbose the lines keep their order among the tool's own.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    jobject fdObj = NewFileDescriptor(env, saved);
    if (fdObj == nullptr) {
        ::dup2(saved, 1);
        ::close(saved);
    }
    return fdObj;
}

// RMConnection.keepActive with a reason: a peer whose first bytes are not the console's
// version text is refused at once.
JNIEXPORT jint JNICALL Java_corvane_jni_ToolNatives_connect(JNIEnv* env, jclass, jstring host, jint port) {
    if (host == nullptr) return kBadArgument;
    char ip[64];
    std::memset(ip, 0, sizeof ip);
    jsize bytes = env->GetStringUTFLength(host);
    if (size_t(bytes) >= sizeof ip) return kBadArgument;
    env->GetStringUTFRegion(host, 0, env->GetStringLength(host), ip);
    return FromStatus(TheSession().Connect(ip, port, true));
}

// Kept for the message of a refused banner; the session core does not keep the bytes.
JNIEXPORT jbyteArray JNICALL Java_corvane_jni_ToolNatives_banner(JNIEnv* env, jclass) { return env->NewByteArray(0); }

// RMConnection.checkValidUser with the password in a byte array (UTF-8, wiped by the caller)
// and a reason: 1 logged in, 0 refused by the BMC, -1 closed, -2 no answer in time.
JNIEXPORT jint JNICALL Java_corvane_jni_ToolNatives_login(JNIEnv* env, jclass, jbyteArray user, jbyteArray password) {
    if (user == nullptr || password == nullptr) return kBadArgument;
    char u[24], pw[24];
    std::memset(u, 0, sizeof u);
    std::memset(pw, 0, sizeof pw);
    jsize un = env->GetArrayLength(user), pn = env->GetArrayLength(password);
    env->GetByteArrayRegion(user, 0, un < 24 ? un : 24, reinterpret_cast<jbyte*>(u));
    env->GetByteArrayRegion(password, 0, pn < 24 ? pn : 24, reinterpret_cast<jbyte*>(pw));
    inLogin.store(true);
    jint r = FromStatus(TheSession().Login(u, size_t(un < 24 ? un : 24), pw, size_t(pn < 24 ? pn : 24)));
    inLogin.store(false);
    explicit_bzero(pw, sizeof pw);
    return r;
}

// The BMC's own text with the latest refusal (of the connection or the login), as its
// bytes; empty when it sent none.
JNIEXPORT jbyteArray JNICALL Java_corvane_jni_ToolNatives_refusalText(JNIEnv* env, jclass) {
    const char* t = TheSession().RefusalText();
    jsize n = jsize(::strnlen(t, 63));
    jbyteArray out = env->NewByteArray(n);
    if (out != nullptr) env->SetByteArrayRegion(out, 0, n, reinterpret_cast<const jbyte*>(t));
    return out;
}

// Ends a login in progress on another thread (the total time bound): closing the session
// wakes its read. A connect still in its handshake ends by the socket's own time-out.
JNIEXPORT void JNICALL Java_corvane_jni_ToolNatives_abortLogin(JNIEnv*, jclass) {
    if (inLogin.load()) TheSession().Close();
}

// Whether the BMC's answer to the last updateInfo has arrived: getPowerStatus reads the
// power state from before it until then.
JNIEXPORT jboolean JNICALL Java_corvane_jni_ToolNatives_powerStatusAnswered(JNIEnv*, jclass) {
    return TheSession().PowerStatusAnswered().ok() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_corvane_jni_ToolNatives_screenDecoded(JNIEnv*, jclass) {
    return TheSession().ScreenDecoded() ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"

extern "C" {

JNIEXPORT jboolean JNICALL Java_corvane_jni_ToolNatives_isTerminal(JNIEnv*, jclass, jint fd) {
    return ::isatty(fd) == 1 ? JNI_TRUE : JNI_FALSE;
}

// A FIFO only its owner can open: the recording tap writes into it, the tool reads.
JNIEXPORT jint JNICALL Java_corvane_jni_ToolNatives_makeFifo(JNIEnv* env, jclass, jstring path) {
    const char* p = env->GetStringUTFChars(path, nullptr);
    if (p == nullptr) return -1;
    int r = ::mkfifo(p, 0600) == 0 ? 0 : errno;
    env->ReleaseStringUTFChars(path, p);
    return r;
}

}  // extern "C"

extern "C" {

// Makes every descriptor of this process that writes into the FIFO with this inode
// non-blocking. At exit the C library flushes the recording's FILE into the FIFO, and with
// the tool's reader already stopped a full pipe would block the exit for ever.
JNIEXPORT jint JNICALL Java_corvane_jni_ToolNatives_unblockFifoWriters(JNIEnv*, jclass, jlong inode) {
    int changed = 0;
    long max = ::sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (int fd = 0; fd < max; fd++) {
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) ||
            (unsigned long long)st.st_ino != (unsigned long long)inode)
            continue;
        int fl = ::fcntl(fd, F_GETFL);
        if (fl < 0 || (fl & O_ACCMODE) != O_WRONLY) continue;
        if (::fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0) changed++;
    }
    return changed;
}

}  // extern "C"

// The tools' recording file: created as the library creates its own (never through a
// planted link, never another user's file, 0600), written one whole record at a time, with
// the guard that cuts a record a kill left half-written.
extern "C" {

JNIEXPORT jlong JNICALL Java_corvane_jni_ToolNatives_openRecording(JNIEnv* env, jclass, jstring path, jintArray err) {
    const char* p = env->GetStringUTFChars(path, nullptr);
    if (p == nullptr) return 0;
    CaptureFile* c = CaptureFile::Create(p);
    int e = c == nullptr ? errno : 0;
    env->ReleaseStringUTFChars(path, p);
    if (err != nullptr && env->GetArrayLength(err) > 0) env->SetIntArrayRegion(err, 0, 1, &e);
    return reinterpret_cast<jlong>(c);
}

// 0, or the errno of the failed write (the file then keeps the records before it).
JNIEXPORT jint JNICALL Java_corvane_jni_ToolNatives_writeRecord(JNIEnv* env, jclass, jlong handle, jbyteArray header,
                                                                jbyteArray payload, jint n) {
    CaptureFile* c = reinterpret_cast<CaptureFile*>(handle);
    if (c == nullptr || n < 0 || env->GetArrayLength(header) < 24 || env->GetArrayLength(payload) < n) return EINVAL;
    unsigned char h[24];
    env->GetByteArrayRegion(header, 0, 24, reinterpret_cast<jbyte*>(h));
    void* body = n > 0 ? env->GetPrimitiveArrayCritical(payload, nullptr) : nullptr;
    if (n > 0 && body == nullptr) return ENOMEM;
    bool ok = c->WriteRecord(h, sizeof h, static_cast<const unsigned char*>(body), size_t(n));
    if (body != nullptr) env->ReleasePrimitiveArrayCritical(payload, body, JNI_ABORT);
    return ok ? 0 : (c->FailureErrno() != 0 ? c->FailureErrno() : EIO);
}

JNIEXPORT void JNICALL Java_corvane_jni_ToolNatives_closeRecording(JNIEnv*, jclass, jlong handle) {
    CaptureFile* c = reinterpret_cast<CaptureFile*>(handle);
    if (c == nullptr) return;
    if (c->fd() >= 0) ::fsync(c->fd());
    delete c;
}

}  // extern "C"

extern "C" {

JNIEXPORT jstring JNICALL Java_corvane_jni_ToolNatives_errorText(JNIEnv* env, jclass, jint err) {
    return env->NewStringUTF(std::strerror(err));
}

}  // extern "C"
