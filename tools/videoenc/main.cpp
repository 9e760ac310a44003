// corvane-videoenc: encodes console frames read from standard input into a video file with
// FFmpeg's libraries, each frame at its own time. The export command of the console tools
// runs it; it is a program of its own so that neither the JNI library nor the console core
// links FFmpeg.
//
//   corvane-videoenc [--codec NAME] OUT.webm|OUT.mp4
//
// Input, per frame: width, height (uint32, little-endian), time in milliseconds (int64,
// little-endian, not decreasing), then width*height pixels of 4 bytes B, G, R, unused; the
// input ends with 16 zero bytes (an end of input without them is a failure). The video has the first frame's size
// (later sizes are scaled to it). The file appears whole at the end of the input or not at all: it is written under a
// temporary name in the same folder and renamed. Exit 0 done, 1 error (one line on standard error).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr uint32_t kMaxSide = 8192;

std::string tempPath;  // removed on every failure
int tempFd = -1;       // written through our own I/O context: never reopened by name

int WritePacket(void*, uint8_t* buf, int size) {  // not const in FFmpeg 5
    int done = 0;
    while (done < size) {
        ssize_t r = ::write(tempFd, buf + done, size_t(size - done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return AVERROR(errno);
        done += int(r);
    }
    return size;
}

int64_t Seek(void*, int64_t offset, int whence) {
    if (whence == AVSEEK_SIZE) {
        struct stat st;
        return ::fstat(tempFd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    off_t r = ::lseek(tempFd, off_t(offset), whence & ~AVSEEK_FORCE);
    return r < 0 ? AVERROR(errno) : int64_t(r);
}

char tempForSignal[4096];

void OnSignal(int sig) {
    if (tempForSignal[0] != '\0') ::unlink(tempForSignal);
    ::_exit(128 + sig);
}

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "corvane-videoenc: %s\n", message.c_str());
    if (!tempPath.empty()) ::unlink(tempPath.c_str());
    std::exit(1);
}

std::string AvError(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, text, sizeof text);
    return text;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Reads exactly n bytes; false at a clean end of input before the first byte.
bool ReadAll(void* buf, size_t n, bool mayEnd) {
    auto* p = static_cast<unsigned char*>(buf);
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(0, p + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) Fail(std::string("reading the frames: ") + std::strerror(errno));
        if (r == 0) {
            if (got == 0 && mayEnd) return false;
            Fail("the frames ended inside a frame");
        }
        got += size_t(r);
    }
    return true;
}

uint32_t U32(const unsigned char* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

struct Encoder {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;
    int width = 0, height = 0;
    int srcW = 0, srcH = 0;
    std::map<int64_t, int64_t> durations;  // by pts, until the packet is out

    void Drain() {
        while (true) {
            int r = avcodec_receive_packet(codec, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            if (r < 0) Fail("encoding: " + AvError(r));
            // Encoders keep no duration of a frame; the last frame's would be lost.
            auto d = durations.find(packet->pts);
            if (d != durations.end()) {
                packet->duration = d->second;
                durations.erase(d);
            }
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            r = av_interleaved_write_frame(fmt, packet);
            if (r < 0) Fail("writing " + tempPath + ": " + AvError(r));
        }
    }

    void Encode(const std::vector<unsigned char>& pixels, int w, int h, int64_t pts, int64_t duration) {
        if (sws == nullptr || srcW != w || srcH != h) {
            sws_freeContext(sws);
            sws = sws_getContext(w, h, AV_PIX_FMT_BGR0, width, height, codec->pix_fmt, SWS_BILINEAR, nullptr, nullptr,
                                 nullptr);
            if (sws == nullptr) Fail("cannot convert frames of " + std::to_string(w) + "x" + std::to_string(h));
            srcW = w;
            srcH = h;
        }
        int r = av_frame_make_writable(frame);
        if (r < 0) Fail("encoding: " + AvError(r));
        const uint8_t* src[1] = {pixels.data()};
        int srcStride[1] = {w * 4};
        sws_scale(sws, src, srcStride, 0, h, frame->data, frame->linesize);
        frame->pts = pts;
        durations[pts] = duration;
        Send(frame);
    }

    void Send(AVFrame* f) {
        int r = avcodec_send_frame(codec, f);
        if (r < 0) Fail("encoding: " + AvError(r));
        Drain();
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string codecName, out;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--codec" && i + 1 < argc) {
            codecName = argv[++i];
        } else if (a == "--help") {
            std::printf("usage: corvane-videoenc [--codec NAME] OUT.webm|OUT.mp4 (frames on standard input)\n");
            return 0;
        } else if (out.empty() && !a.empty() && a[0] != '-') {
            out = a;
        } else {
            Fail("unexpected argument " + a + " (usage: corvane-videoenc [--codec NAME] OUT.webm|OUT.mp4)");
        }
    }
    if (out.empty()) Fail("no output file (usage: corvane-videoenc [--codec NAME] OUT.webm|OUT.mp4)");
    const char* container = EndsWith(out, ".webm") ? "webm" : EndsWith(out, ".mp4") ? "mp4" : nullptr;
    if (container == nullptr) Fail(out + ": the video must be .webm or .mp4");
    if (codecName.empty()) codecName = std::string(container) == "webm" ? "libvpx-vp9" : "libx264";
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec* codec = avcodec_find_encoder_by_name(codecName.c_str());
    if (codec == nullptr || codec->type != AVMEDIA_TYPE_VIDEO) Fail("no video encoder named " + codecName);
    const AVOutputFormat* ofmt = av_guess_format(container, nullptr, nullptr);
    if (ofmt == nullptr) Fail(std::string("FFmpeg cannot write ") + container);
    if (avformat_query_codec(ofmt, codec->id, FF_COMPLIANCE_NORMAL) != 1)
        Fail(codecName + " cannot go into a ." + container + " file");

    // Whole or not at all: a private temporary file next to the target, renamed at the end.
    std::string dir = out.find('/') == std::string::npos ? "." : out.substr(0, out.rfind('/') + 1);
    std::string base = out.substr(out.rfind('/') + 1);
    std::string pattern = (dir == "." ? std::string() : dir) + "." + base + ".XXXXXX";
    std::vector<char> tmpl(pattern.begin(), pattern.end());
    tmpl.push_back('\0');
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) Fail("cannot write " + out + ": " + std::strerror(errno));
    tempPath = tmpl.data();
    tempFd = fd;
    if (tempPath.size() < sizeof tempForSignal) std::memcpy(tempForSignal, tempPath.c_str(), tempPath.size() + 1);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);

    Encoder e;
    e.packet = av_packet_alloc();
    unsigned char head[16];
    std::vector<unsigned char> pixels;
    int64_t last = -1, lastIn = 0, frames = 0;
    std::vector<unsigned char> pending;
    int pendingW = 0, pendingH = 0;
    int64_t lastDuration = 40;  // a lone frame's
    while (true) {
        if (!ReadAll(head, sizeof head, true))
            Fail("the frames ended before their end mark: nothing written to " + out);
        uint32_t w = U32(head), h = U32(head + 4);
        int64_t ms = int64_t(uint64_t(U32(head + 8)) | uint64_t(U32(head + 12)) << 32);
        if (w == 0 && h == 0 && ms == 0) break;
        if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide)
            Fail("a frame of " + std::to_string(w) + "x" + std::to_string(h));
        if (ms < 0 || ms < lastIn) Fail("frame times go backwards");
        lastIn = ms;
        pixels.resize(size_t(w) * h * 4);
        ReadAll(pixels.data(), pixels.size(), false);
        if (e.codec == nullptr) {
            e.width = int(w) & ~1;
            e.height = int(h) & ~1;
            if (e.width == 0 || e.height == 0) Fail("a frame of " + std::to_string(w) + "x" + std::to_string(h));
            int r = avformat_alloc_output_context2(&e.fmt, ofmt, nullptr, tempPath.c_str());
            if (r < 0) Fail("cannot write " + out + ": " + AvError(r));
            e.stream = avformat_new_stream(e.fmt, nullptr);
            e.codec = avcodec_alloc_context3(codec);
            e.codec->width = e.width;
            e.codec->height = e.height;
            e.codec->time_base = AVRational{1, 1000};
            e.codec->framerate = AVRational{0, 1};
            e.codec->pix_fmt = AV_PIX_FMT_YUV420P;
            e.codec->gop_size = 250;
            if (codecName == "libx264") {
                av_opt_set(e.codec->priv_data, "preset", "veryfast", 0);
                av_opt_set(e.codec->priv_data, "crf", "20", 0);
            } else if (codecName == "libvpx-vp9" || codecName == "libvpx") {
                av_opt_set(e.codec->priv_data, "deadline", "realtime", 0);
                av_opt_set(e.codec->priv_data, "cpu-used", "8", 0);
                av_opt_set(e.codec->priv_data, "crf", "32", 0);
                e.codec->bit_rate = 0;
            }
            if (e.fmt->oformat->flags & AVFMT_GLOBALHEADER) e.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            r = avcodec_open2(e.codec, codec, nullptr);
            if (r < 0) Fail("cannot start the " + codecName + " encoder: " + AvError(r));
            avcodec_parameters_from_context(e.stream->codecpar, e.codec);
            e.stream->time_base = e.codec->time_base;
            const int kBuffer = 1 << 16;
            auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
            e.fmt->pb = avio_alloc_context(buffer, kBuffer, 1, nullptr, nullptr, WritePacket, Seek);
            if (e.fmt->pb == nullptr) Fail("out of memory");
            e.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
            r = avformat_write_header(e.fmt, nullptr);
            if (r < 0) Fail("cannot write " + out + ": " + AvError(r));
            e.frame = av_frame_alloc();
            e.frame->format = e.codec->pix_fmt;
            e.frame->width = e.width;
            e.frame->height = e.height;
            r = av_frame_get_buffer(e.frame, 0);
            if (r < 0) Fail("out of memory for a frame: " + AvError(r));
        }
        // Two frames within one millisecond: the later one a millisecond on, as the
        // container needs rising times. Each frame is encoded once the next one gives its
        // duration.
        int64_t pts = ms <= last ? last + 1 : ms;
        if (frames > 0) {
            lastDuration = pts - last;
            e.Encode(pending, pendingW, pendingH, last, lastDuration);
        }
        pending.swap(pixels);
        pendingW = int(w);
        pendingH = int(h);
        last = pts;
        frames++;
    }
    if (frames > 0) e.Encode(pending, pendingW, pendingH, last, lastDuration);
    if (frames == 0) Fail("no frames: nothing written to " + out);
    e.Send(nullptr);
    int r = av_write_trailer(e.fmt);
    if (r < 0) Fail("writing " + out + ": " + AvError(r));
    avio_flush(e.fmt->pb);
    if (e.fmt->pb->error < 0) Fail("writing " + out + ": " + AvError(e.fmt->pb->error));
    if (::fsync(tempFd) != 0 || ::close(tempFd) != 0) Fail("writing " + out + ": " + std::strerror(errno));
    if (::rename(tempPath.c_str(), out.c_str()) != 0) Fail("cannot write " + out + ": " + std::strerror(errno));
    tempPath.clear();
    tempForSignal[0] = '\0';
    sws_freeContext(e.sws);
    av_frame_free(&e.frame);
    av_packet_free(&e.packet);
    avcodec_free_context(&e.codec);
    av_freep(&e.fmt->pb->buffer);
    avio_context_free(&e.fmt->pb);
    avformat_free_context(e.fmt);
    return 0;
}
