/*
 * Keeps the gateway's lines on a duplicate of the original standard output while descriptor 1 is
 * pointed elsewhere.
 */
#include "Output.h"

#include <fcntl.h>
#include <unistd.h>

namespace gateway {

namespace {
FILE* own = nullptr;
}

FILE* Out() { return own != nullptr ? own : stdout; }

void SeparateLibraryOutput(bool verbose) {
    std::fflush(stdout);
    // Taken before dup2 replaces descriptor 1; afterwards the original output would be out of
    // reach.
    int fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return;
    FILE* f = ::fdopen(fd, "w");
    if (f == nullptr) {
        ::close(fd);
        return;
    }
    int to = verbose ? ::dup(2) : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (to < 0 || ::dup2(to, 1) < 0) {
        std::fclose(f);
        if (to >= 0) ::close(to);
        return;
    }
    ::close(to);
    std::setvbuf(f, nullptr, _IOLBF, 0);
    own = f;
}

}  // namespace gateway
