// Natives of corvane.jni.ToolNatives for questions at the controlling terminal (/dev/tty),
// asked there whatever standard input and output are, as ssh asks for a password. The
// terminal's settings are restored when the answer is in, and by restoreTerminal from a
// shutdown hook when Ctrl+C ends the process at the prompt.
#include <jni.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

std::mutex promptLock;  // one question at a time; restoreTerminal takes it too
int promptFd = -1;      // /dev/tty while a question without echo is open
struct termios saved;

void WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= size_t(w);
    }
}

// Puts the saved settings back; with echo off the typed newline was not shown, so one is
// written for the next line. Called with promptLock held or from the shutdown hook.
void Restore(int fd) {
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    WriteAll(fd, "\n", 1);
}

}  // namespace

extern "C" {

// Writes the prompt to /dev/tty and reads one line there (the newline not included), echo
// off unless asked for. Returns null when the process has no controlling terminal; throws
// java.io.EOFException when the terminal ends before a newline (Ctrl+D).
JNIEXPORT jbyteArray JNICALL Java_corvane_jni_ToolNatives_readTerminal(JNIEnv* env, jclass, jbyteArray prompt,
                                                                       jboolean echo) {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    bool quiet = echo == JNI_FALSE;
    {
        std::lock_guard<std::mutex> hold(promptLock);
        if (quiet) {
            struct termios t;
            if (::tcgetattr(fd, &t) != 0) {
                ::close(fd);
                return nullptr;
            }
            saved = t;
            t.c_lflag &= tcflag_t(~(ECHO | ECHOE | ECHOK | ECHONL));
            ::tcsetattr(fd, TCSAFLUSH, &t);
            promptFd = fd;
        }
    }
    if (prompt != nullptr) {
        jsize n = env->GetArrayLength(prompt);
        jbyte* p = env->GetByteArrayElements(prompt, nullptr);
        if (p != nullptr) {
            WriteAll(fd, reinterpret_cast<const char*>(p), size_t(n));
            env->ReleaseByteArrayElements(prompt, p, JNI_ABORT);
        }
    }
    char line[1024];
    size_t len = 0;
    bool ended = false;
    for (;;) {
        char c;
        ssize_t r = ::read(fd, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            ended = true;
            break;
        }
        if (c == '\n' || c == '\r') break;
        if (len < sizeof line) line[len++] = c;
    }
    {
        std::lock_guard<std::mutex> hold(promptLock);
        if (promptFd == fd) {
            Restore(fd);
            promptFd = -1;
        }
    }
    ::close(fd);
    jbyteArray out = nullptr;
    if (ended && len == 0) {
        jclass eof = env->FindClass("java/io/EOFException");
        if (eof != nullptr) env->ThrowNew(eof, "the terminal ended the input");
    } else {
        out = env->NewByteArray(jsize(len));
        if (out != nullptr) env->SetByteArrayRegion(out, 0, jsize(len), reinterpret_cast<const jbyte*>(line));
    }
    explicit_bzero(line, sizeof line);
    return out;
}

// Gives the terminal back its settings when a question without echo is still open.
JNIEXPORT void JNICALL Java_corvane_jni_ToolNatives_restoreTerminal(JNIEnv*, jclass) {
    std::lock_guard<std::mutex> hold(promptLock);
    if (promptFd < 0) return;
    Restore(promptFd);
    promptFd = -1;
}

}  // extern "C"
