// Natives of corvane.jni.ToolNatives: what the console tools need beyond the host contract.
// A host that never calls them sees the library exactly as before.
//  - the library's own lines on fd 1 are moved off the tools' standard output;
//  - connect and login that say why they failed (closed, silent, not a console service);
//  - an abort that ends a login stuck in a read, for a total time bound;
//  - the password arrives as bytes the caller wipes, never as a Java string.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Session.h"
#include "protocol/ErrMsg.h"
#include "protocol/NtwStream.h"
#include "protocol/RFBProtocol.h"
#include "protocol/TcpSocket.h"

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

std::atomic<int> loginFd{-1};
std::atomic<bool> aborted{false};
char bannerText[13];

jint FromErr(const ErrMsg& e) { return e.code == -2 ? kSilent : kClosed; }

long long NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Looks at the server's first 12 bytes without taking them, so the protocol reads them as usual.
jint PeekVersion(int fd) {
    std::memset(bannerText, 0, sizeof bannerText);
    long long end = NowMs() + TcpSocket::kTimeoutMs;
    unsigned char buf[12];
    ssize_t n = 0;
    for (;;) {
        if (aborted.load()) return kClosed;
        long long left = end - NowMs();
        if (left <= 0) return kSilent;
        pollfd p{fd, POLLIN, 0};
        int w = ::poll(&p, 1, int(left < 200 ? left : 200));
        if (w < 0 && errno != EINTR) return kClosed;
        if (w <= 0) continue;
        n = ::recv(fd, buf, sizeof buf, MSG_PEEK);
        if (n == 0) return kClosed;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return kClosed;
        }
        std::memcpy(bannerText, buf, size_t(n));
        // Any byte that cannot start "RFB nnn.nnn\n" tells at once; no need to wait for twelve.
        static const char kPattern[] = "RFB 000.000\n";
        for (ssize_t i = 0; i < n; i++) {
            bool digit = kPattern[i] == '0';
            bool ok = digit ? (buf[i] >= '0' && buf[i] <= '9') : buf[i] == (unsigned char)kPattern[i];
            if (!ok) return kNotConsole;
        }
        if (n == 12) return kOk;
        // Part of the version so far: wait for the rest without spinning.
        ::usleep(10000);
    }
}

RFBProtocol* Protocol(RMConnection* c) { return c == nullptr ? nullptr : dynamic_cast<RFBProtocol*>(c->protocol); }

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

// RMConnection.keepActive with a reason: connects, checks the server's version text before
// the protocol takes it, negotiates security. The connection becomes the session's.
JNIEXPORT jint JNICALL Java_corvane_jni_ToolNatives_connect(JNIEnv* env, jclass, jstring host, jint port) {
    if (host == nullptr) return kBadArgument;
    RMConnInfo_t ci;
    std::memset(&ci, 0, sizeof ci);
    jsize bytes = env->GetStringUTFLength(host);
    if (size_t(bytes) >= sizeof ci.ip) return kBadArgument;
    env->GetStringUTFRegion(host, 0, env->GetStringLength(host), ci.ip);
    ci.port = port;
    aborted.store(false);
    std::memset(bannerText, 0, sizeof bannerText);

    RMConnection* c = new RMConnection();
    connection.store(c);
    RFBProtocol* p = Protocol(c);
    if (p == nullptr) return kCannotConnect;
    delete p->stream;
    p->stream = new NtwStream(ci.ip, ci.port);
    if (!p->stream->Connect()) return kCannotConnect;
    TcpSocket* sock = dynamic_cast<TcpSocket*>(p->stream->streamSocket);
    if (sock == nullptr || sock->sockfd < 0) return kCannotConnect;
    loginFd.store(sock->sockfd);
    if (aborted.load()) ::shutdown(sock->sockfd, SHUT_RDWR);
    jint r = PeekVersion(sock->sockfd);
    if (r != kOk) return r;
    try {
        if (!p->ProcVersion()) return kClosed;
        if (!p->ProcSecurity()) return kNoSecurity;
    } catch (const ErrMsg& e) {
        return FromErr(e);
    }
    return kOk;
}

// The server's first bytes as connect saw them (up to 12), for the message of kNotConsole.
JNIEXPORT jbyteArray JNICALL Java_corvane_jni_ToolNatives_banner(JNIEnv* env, jclass) {
    jsize n = jsize(strnlen(bannerText, 12));
    jbyteArray a = env->NewByteArray(n);
    if (a != nullptr) env->SetByteArrayRegion(a, 0, n, reinterpret_cast<const jbyte*>(bannerText));
    return a;
}

// RMConnection.checkValidUser with the password in a byte array (UTF-8, wiped by the caller)
// and a reason: 1 logged in, 0 refused by the BMC, -1 closed, -2 no answer in time.
JNIEXPORT jint JNICALL Java_corvane_jni_ToolNatives_login(JNIEnv* env, jclass, jbyteArray user, jbyteArray password) {
    if (user == nullptr || password == nullptr) return kBadArgument;
    SessionGuard g;
    RFBProtocol* p = Protocol(g.connection());
    if (p == nullptr || p->stream == nullptr) return kClosed;
    Userinfo_t ui;
    std::memset(&ui, 0, sizeof ui);
    jsize un = env->GetArrayLength(user), pn = env->GetArrayLength(password);
    env->GetByteArrayRegion(user, 0, un < 24 ? un : 24, reinterpret_cast<jbyte*>(ui.userName));
    env->GetByteArrayRegion(password, 0, pn < 24 ? pn : 24, reinterpret_cast<jbyte*>(ui.passwd));
    jint r;
    try {
        r = p->Authenticate(ui) ? kOk : kRefused;
    } catch (const ErrMsg& e) {
        r = FromErr(e);
    }
    explicit_bzero(&ui, sizeof ui);
    loginFd.store(-1);
    return r;
}

// Ends a connect or login in progress (another thread, at the time bound): its reads return.
JNIEXPORT void JNICALL Java_corvane_jni_ToolNatives_abortLogin(JNIEnv*, jclass) {
    aborted.store(true);
    int fd = loginFd.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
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
