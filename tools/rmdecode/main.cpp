// rmdecode: decodes a session recording with the library's screen channel and decoders,
// outside any JVM, and writes the frame buffer after the last readable record. The tests
// compare it with the frame buffer of the live session that made the recording.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include "protocol/CaptureFile.h"
#include "session/RecordingDecoder.h"

namespace {

// The viewer's own frame buffer: 4096 x 2400 pixels.
constexpr size_t kDefaultFrameBytes = size_t(4096) * 2400 * 4;
// 16 GiB. The ull suffix matters, as a 32-bit int can't be shifted by 34.
constexpr unsigned long long kMaxFrameBytes = 1ull << 34;

const char* kDescription =
    "Decodes every readable record of a session recording in order into one frame buffer and\n"
    "writes the screen's rows of it, at the decoder's row stride, to OUT. Prints one summary\n"
    "line with the stride on standard output, and the first bad record with its offset on\n"
    "standard error.\n"
    "Exit status: 0 every record decoded; 3 part of the recording could not be read or decoded,\n"
    "the first such record named (OUT holds the frame as of the last good record); 1\n"
    "nothing readable from the start, not enough memory, or a file error; 2 usage. The frame\n"
    "buffer is as large as the recording's screens need, at most --frame-bytes.";

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{kDescription, "rmdecode"};
    unsigned long long frameBytes = kDefaultFrameBytes;
    std::string recording, outPath;
    app.add_option("--frame-bytes", frameBytes, "size of the frame buffer in bytes")
        ->check(CLI::Range(4ull, kMaxFrameBytes))
        ->capture_default_str();
    app.add_option("RECORDING", recording, "session recording")->required();
    app.add_option("OUT", outPath, "file for the frame buffer's screen rows")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }

    std::vector<unsigned char> last;
    corvane::RecordingReport rep;
    try {
        rep = corvane::DecodeRecordingFile(recording.c_str(), size_t(frameBytes), {}, &last);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "rmdecode: %s: not enough memory for the frame buffer this recording needs\n",
                     recording.c_str());
        return 1;
    }
    if (rep.hasBad) std::fprintf(stderr, "rmdecode: %s: %s\n", recording.c_str(), rep.badReason.c_str());
    if (rep.result == corvane::RecordingReport::kUnreadable) return 1;

    // The screen of the last good record: a damaged one after it (a 0x0 header, say)
    // leaves the frame buffer as it was.
    int height = rep.goodHeight;
    size_t stride = rep.goodLayout.rowStride;
    size_t bytes = height > 0 ? stride * size_t(height) * 4 : 0;
    if (bytes > last.size()) bytes = last.size();
    // Never through a link planted at OUT, never into another user's file; 0600.
    int fd = OpenPrivateOutput(outPath.c_str());
    FILE* out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!out || std::fwrite(last.data(), 1, bytes, out) != bytes || std::fclose(out) != 0) {
        const char* why = errno == ELOOP   ? "it is a symbolic link"
                          : errno == EPERM ? "it belongs to another user"
                                           : std::strerror(errno);
        std::fprintf(stderr, "rmdecode: cannot write %s: %s\n", outPath.c_str(), why);
        if (fd >= 0 && !out) ::close(fd);
        return 1;
    }
    std::printf(
        "rmdecode: %d records (%d decoded, %d not decoded), screen %dx%d, encoding %u, stride %zu, "
        "%zu bytes written to %s\n",
        rep.records, rep.decoded, rep.notDecoded, rep.screenWidth, rep.screenHeight, rep.encoding, stride, bytes,
        outPath.c_str());
    return corvane::RecordingExitStatus(rep);
}
