// Seeking back in a long full-motion recording, as the gateway's playback does: from the
// nearest copy of the frame it kept (RecordingCursor's default spacing and bound) next to
// the peer, decoding again from the first record (a cursor that keeps no copies). Same file,
// same targets, same run. Prints the mean and worst milliseconds of each and the ratio.
// Usage: playback_seek_bench [MEGABYTES]   (of 1080p full-motion records; default 512)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Playback.h"
#include "encoders/UpdateMessage.h"
#include "encoders/VideoEncoder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Eight noisy whole frames encoded once, then repeated: every record a whole new picture.
std::string MakeRecording(size_t megabytes) {
    const int w = 1920, h = 1080;
    auto enc = bmcsim::CreateEncoder("ast2100", {});
    std::vector<std::vector<uint8_t>> frames;
    uint32_t noise = 12345;
    for (int k = 0; k < 8; k++) {
        bmcsim::Image img(w, h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                noise = noise * 1103515245u + 12345u;
                uint32_t v = ((x + k * 40) * 255 / w) << 16 | ((y * 255) / h) << 8 | ((noise >> 16) & 0x3F);
                img.at(x, y) = v;
            }
        frames.push_back(bmcsim::UpdateMessage(w, h, enc->encoding(), enc->encode(img, nullptr)));
    }
    std::string path = "/tmp/playback_seek_bench." + std::to_string(::getpid()) + ".rec";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    size_t written = 0;
    for (int i = 0; written < megabytes << 20; i++) {
        const auto& f = frames[size_t(i) % frames.size()];
        if (::write(fd, f.data(), f.size()) != ssize_t(f.size())) {
            std::perror("write");
            std::exit(1);
        }
        written += f.size();
    }
    ::close(fd);
    return path;
}

struct Result {
    double mean = 0, worst = 0;
    size_t copies = 0;
};

Result Seeks(const std::string& path, bool copies, const std::vector<int>& targets, int last) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    ::fstat(fd, &st);
    gateway::RecordingCursor c = copies ? gateway::RecordingCursor(fd, uint64_t(st.st_size))
                                        : gateway::RecordingCursor(fd, uint64_t(st.st_size), uint64_t(1) << 62);
    Result r;
    c.seek(last);  // played through once, as a viewer who watched it
    for (int t : targets) {
        auto a = Clock::now();
        c.seek(t);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - a).count();
        r.mean += ms / double(targets.size());
        r.worst = std::max(r.worst, ms);
        c.seek(last);
    }
    r.copies = c.checkpoints();
    ::close(fd);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    size_t mb = argc > 1 ? size_t(std::atoi(argv[1])) : 512;
    if (mb < 16) mb = 16;
    std::string path = MakeRecording(mb);
    int n = 0;
    {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        ::fstat(fd, &st);
        gateway::RecordingCursor c(fd, uint64_t(st.st_size), uint64_t(1) << 62);
        while (c.step()) {
        }
        n = c.next();
        ::close(fd);
    }
    std::vector<int> targets;
    for (int i = 1; i <= 10; i++) targets.push_back(n * i / 11);
    Result peer = Seeks(path, false, targets, n - 1);
    Result ours = Seeks(path, true, targets, n - 1);
    ::unlink(path.c_str());
    std::printf("recording: %zu MB, %d records of 1080p full motion; 10 seeks back from the end\n", mb, n);
    std::printf("from the first record (peer): mean %.0f ms, worst %.0f ms\n", peer.mean, peer.worst);
    std::printf("from the nearest copy (%zu copies): mean %.0f ms, worst %.0f ms\n", ours.copies, ours.mean,
                ours.worst);
    std::printf("ratio (peer / copies, mean): %.1f\n", ours.mean > 0 ? peer.mean / ours.mean : 0.0);
    return 0;
}
