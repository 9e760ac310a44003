// rmdecode: decodes a session recording with the library's video decoders, outside any JVM,
// and writes the frame buffer after the last record. The tests compare it with the frame
// buffer of the live session that made the recording.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RecordingReader.h"
#include "protocol/ErrMsg.h"
#include "video/RMDecoder.h"

namespace {

// The viewer's own frame buffer: 4096 x 2400 pixels.
constexpr size_t kDefaultFrameBytes = size_t(4096) * 2400 * 4;
constexpr size_t kMaxFileBytes = size_t(1) << 32;

int Usage() {
    fprintf(stderr,
            "usage: rmdecode [--frame-bytes N] RECORDING OUT\n"
            "Decodes every record of a session recording in order into one frame buffer of N\n"
            "bytes (default %zu) and writes the screen's rows of it, at the decoder's row\n"
            "stride, to OUT. Prints one summary line with the stride on standard output.\n",
            kDefaultFrameBytes);
    return 2;
}

bool ReadFile(const char* path, std::vector<uint8_t>& data, std::string& error) {
    FILE* f = fopen(path, "rb");
    if (!f) {
        error = std::string("cannot open ") + path + ": " + strerror(errno);
        return false;
    }
    uint8_t chunk[1 << 16];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (data.size() + n > kMaxFileBytes) {
            fclose(f);
            error = std::string(path) + " is larger than 4 GiB";
            return false;
        }
        data.insert(data.end(), chunk, chunk + n);
    }
    bool bad = ferror(f) != 0;
    fclose(f);
    if (bad) error = std::string("cannot read ") + path;
    return !bad;
}

// Row stride in pixels, as the viewer lays the frame buffer out for the encoding.
int Stride(uint32_t encoding, int width, int astBlock) {
    if (width <= 0) return 0;
    switch (encoding) {
    case 87: return (width + astBlock - 1) / astBlock * astBlock;
    case 88: return (width + 15) / 16 * 16;
    case 89: return width < 1280 ? width : 1280;
    default: return width;
    }
}

}  // namespace

int main(int argc, char** argv) {
    size_t frameBytes = kDefaultFrameBytes;
    std::vector<const char*> files;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--frame-bytes") == 0 && i + 1 < argc) {
            char* end = nullptr;
            errno = 0;
            unsigned long long v = strtoull(argv[++i], &end, 10);
            if (*argv[i] == 0 || *end != 0 || errno != 0 || v < 4 || v > (1ull << 34)) {
                fprintf(stderr, "rmdecode: --frame-bytes: expected a number from 4 to %llu\n", 1ull << 34);
                return 2;
            }
            frameBytes = size_t(v);
        } else if (argv[i][0] == '-' && argv[i][1] != 0) {
            return Usage();
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.size() != 2) return Usage();

    std::vector<uint8_t> data;
    std::string error;
    std::vector<rmdecode::Record> records;
    if (!ReadFile(files[0], data, error) || !rmdecode::ParseRecording(data.data(), data.size(), frameBytes, records, error)) {
        fprintf(stderr, "rmdecode: %s: %s\n", files[0], error.c_str());
        return 1;
    }

    std::vector<unsigned char> frame(frameBytes, 0);
    std::unique_ptr<unsigned char[]> stream(new unsigned char[kPayloadBufferSize]());
    std::vector<UpdateBlock> rects(kMaxUpdateBlocks);
    UpdateBlocks_t blocks{0, rects.data()};
    std::unique_ptr<RMDecoder> decoder;
    size_t decoded = 0, failed = 0;
    int astBlock = 16;
    for (const rmdecode::Record& r : records) {
        Decodeinfo info{r.x, r.y, r.width, r.height, r.encoding, 0, 0};
        // The first record's encoding chooses the decoder for the whole recording, as in a session.
        if (!decoder) decoder.reset(RMDecoder::GetDecoder(info, stream.get(), frame.data()));
        decoder->decodeInfo = info;
        if (r.length < 1) continue;  // the screen keeps the previous frame
        int16_t w = int16_t(r.width), h = int16_t(r.height);
        decoder->decodeInfo.width = uint16_t(w < 0 ? -w : w);
        decoder->decodeInfo.height = uint16_t(h < 0 ? -h : h);
        memcpy(stream.get(), r.payload, size_t(r.length));
        decoder->payloadLength = uint32_t(r.length);
        decoder->frameCapacity = frameBytes;
        decoder->pendingDecode = 0;
        blocks.count = 0;
        try {
            if (decoder->Decode(blocks))
                decoded++;
            else
                failed++;
        } catch (const ErrMsg& e) {
            fprintf(stderr, "rmdecode: record at offset %zu: decoder error %d: %s", r.offset, e.code, e.text);
            failed++;
        }
        uint64_t n = blocks.count < kMaxUpdateBlocks ? blocks.count : kMaxUpdateBlocks;
        if (r.encoding == 87)
            for (uint64_t i = 0; i < n; i++)
                if (rects[i].x >= 0 && (rects[i].width == 8 || rects[i].width == 16)) astBlock = rects[i].width;
    }

    const rmdecode::Record& last = records.back();
    int width = int16_t(last.width), height = int16_t(last.height);
    int stride = Stride(last.encoding, width, astBlock);
    size_t bytes = height > 0 ? size_t(stride) * size_t(height) * 4 : 0;
    if (bytes > frameBytes) bytes = frameBytes;
    FILE* out = fopen(files[1], "wb");
    if (!out || fwrite(frame.data(), 1, bytes, out) != bytes || fclose(out) != 0) {
        fprintf(stderr, "rmdecode: cannot write %s: %s\n", files[1], strerror(errno));
        return 1;
    }
    printf("rmdecode: %zu records (%zu decoded, %zu not decoded), screen %dx%d, encoding %u, stride %d, "
           "%zu bytes written to %s\n",
           records.size(), decoded, failed, width, height, last.encoding, stride, bytes, files[1]);
    return 0;
}
