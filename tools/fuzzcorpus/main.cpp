// fuzzcorpus DIR: writes small starting inputs for every fuzz target into DIR/TARGET/NAME,
// made with the simulator's encoders and message layouts, so that each target starts from
// inputs that reach past its first checks. scripts/fuzz-corpus.sh refreshes fuzz/corpus.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Scene.h"
#include "encoders/UpdateMessage.h"
#include "encoders/VideoEncoder.h"
#include "video/Encodings.h"
#include "video/Huffman.h"
#include "video/RLE.h"

using namespace bmcsim;
using Bytes = std::vector<uint8_t>;

namespace {

// The output directory; main sets it before the first Put.
std::string gRoot;
int gWritten = 0;

// Writes one input file, creating the directories on the way. The mkdir results are not checked,
// since an existing directory also gives an error; if one could not be made, fopen fails and the
// program exits with 1.
void Put(const std::string& target, const std::string& name, const Bytes& b) {
    std::string dir = gRoot + "/" + target;
    mkdir(gRoot.c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    // fclose is checked too, because buffered bytes may reach the disk only then and a full disk
    // would show up there.
    if (f == nullptr || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "fuzzcorpus: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    gWritten++;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

struct W {
    Bytes b;
    W& u8(uint32_t v) {
        b.push_back(uint8_t(v));
        return *this;
    }
    W& u16(uint32_t v) { return u8(v >> 8).u8(v); }
    W& u32(uint32_t v) { return u16(v >> 16).u16(v); }
    W& le16(uint32_t v) { return u8(v).u8(v >> 8); }
    W& le32(uint32_t v) { return le16(v).le16(v >> 16); }
    W& text(const std::string& s, size_t n) {
        for (size_t i = 0; i < n; i++) u8(i < s.size() ? uint8_t(s[i]) : 0);
        return *this;
    }
    W& raw(const Bytes& p) {
        b.insert(b.end(), p.begin(), p.end());
        return *this;
    }
};

// The clock follows the frame number instead of real time, so frame 7 is drawn with clockSec 3607.
// The Scene is built once and shared by all calls.
Image Frame(int w, int h, int64_t n, const std::string& typed = "") {
    static Scene scene;
    SceneState s;
    s.frame = n;
    s.clockSec = 3600 + n;
    s.typed = typed;
    return scene.render(w, h, s);
}

// An encoder with its options. The tag becomes part of the file name, so it must be unique within
// a table or one stream's files would overwrite another's.
struct Stream {
    std::string encoder;
    EncoderOptions opts;
    const char* tag;
};

// One whole frame and the update that follows it, for a format and a screen size.
std::pair<Bytes, Bytes> Encode(const Stream& s, int w, int h) {
    std::unique_ptr<VideoEncoder> e = CreateEncoder(s.encoder, s.opts);
    if (!e) {
        std::fprintf(stderr, "fuzzcorpus: no encoder %s\n", s.encoder.c_str());
        std::exit(1);
    }
    Image a = Frame(w, h, 0), b = Frame(w, h, 7);
    Bytes full = e->encode(a, nullptr);
    // The step is encoded against the first image, so it may hold just the differences, and it is
    // empty if there are none.
    Bytes step = e->encode(b, &a);
    return {full, step};
}

// Width and height, low byte first: 64 x 48 gives 40 00 30 00.
Bytes SizePrefix(int w, int h) { return W().le16(uint32_t(w)).le16(uint32_t(h)).b; }

// Encoder options worth a starting input of their own, by the table's encoder name; a format
// without an entry starts from its encoder's defaults.
const std::vector<Stream>& Variants(const std::string& encoder) {
    static const std::map<std::string, std::vector<Stream>> kVariants = {
        {"ast2100",
         {{"ast2100", {}, "444"},
          {"ast2100", {{"subsampling", "420"}, {"luma", "7"}, {"chroma", "2"}}, "420"},
          {"ast2100", {{"vq", "0"}, {"pair", "mix"}}, "novq-mix"}}},
        {"astjpeg", {{"astjpeg", {}, "default"}, {"astjpeg", {{"lumachroma", "1"}, {"pair", "mix"}}, "mix"}}},
        {"hermon", {{"hermon", {}, "555"}, {"hermon", {{"depth", "222"}}, "222"}}},
        {"yarkon",
         {{"yarkon", {}, "auto"},
          {"yarkon", {{"wrap", "rle"}}, "rle"},
          {"yarkon", {{"wrap", "huffman"}, {"tiles", "colour"}}, "huffman"}}},
        {"pilot3",
         {{"pilot3", {}, "32"},
          {"pilot3", {{"depth", "16"}}, "16"},
          {"pilot3", {{"depth", "8"}}, "8"},
          {"pilot3", {{"depth", "4"}}, "4"}}},
    };
    static std::map<std::string, std::vector<Stream>> defaults;
    auto it = kVariants.find(encoder);
    if (it != kVariants.end()) return it->second;
    std::vector<Stream>& d = defaults[encoder];
    if (d.empty()) d.push_back({encoder, {}, "default"});
    return d;
}

// Fuzz targets whose input has an option byte after the size (the path, the frame buffer's
// size), with the values to start from; the others take the size and the payload.
const std::map<std::string, std::vector<uint8_t>> kOptionBytes = {
    {"ast2100_fuzz", {0, 3}},
    {"ast_jpeg_fuzz", {0}},
};

// 64 x 48 divides evenly into 16 x 16 tiles. 40 x 23 does not, so it brings in tiles that are cut
// off at the right and bottom edges.
const int kSizes[][2] = {{64, 48}, {40, 23}};

void Chip(const std::string& target, const std::vector<Stream>& streams, bool withOptByte, uint8_t opt) {
    for (const Stream& s : streams)
        for (auto& sz : kSizes) {
            auto p = Encode(s, sz[0], sz[1]);
            std::string base = std::string(s.tag) + "-" + std::to_string(sz[0]) + "x" + std::to_string(sz[1]);
            Bytes head = SizePrefix(sz[0], sz[1]);
            if (withOptByte) {
                head.push_back(opt);
                base += "-o" + std::to_string(opt);
            }
            Put(target, base + "-full", Cat({head, p.first}));
            if (!p.second.empty()) Put(target, base + "-step", Cat({head, p.second}));
        }
}

// Pictures for the differential AST2100 target's encoder mode (byte 4 = 2): size bytes,
// then the option byte (4:2:0, VQ, table pair), the two selectors and RGB pixels.
void DiffPictures() {
    const uint8_t kOpts[][3] = {{0, 4, 4}, {1, 7, 5}, {2, 11, 0}, {5, 0, 12}, {9, 7, 7}, {3, 2, 9}};
    const int w = 40, h = 24;
    Image img = Frame(w, h, 3);
    for (auto& o : kOpts) {
        W m;
        m.u8(w - 1).u8(0).u8(h - 1).u8(0).u8(2).u8(o[0]).u8(o[1]).u8(o[2]);
        for (uint32_t px : img.px) m.u8(px >> 16).u8(px >> 8).u8(px);
        Put("ast2100_diff_fuzz",
            "picture-o" + std::to_string(o[0]) + "-" + std::to_string(o[1]) + "-" + std::to_string(o[2]), m.b);
    }
}

// Updates of every format at one size, as the screen reads them after the type byte.
std::vector<std::pair<uint32_t, Bytes>> AllFormats(int w, int h) {
    std::vector<std::pair<uint32_t, Bytes>> r;
    for (const EncodingInfo* row = EncodingsBegin(); row != EncodingsEnd(); row++) {
        const Stream* s = &Variants(row->encoder)[0];
        std::unique_ptr<VideoEncoder> e = CreateEncoder(s->encoder, s->opts);
        r.push_back({e->encoding(),
                     UpdateMessage(uint16_t(w), uint16_t(h), e->encoding(), e->encode(Frame(w, h, 3), nullptr))});
    }
    return r;
}

// Byte 0 of the dispatcher, screen and recording inputs names one of these decoders.
uint8_t EncodingIndex(uint32_t encoding) {
    // The position in this list is what goes into the inputs, so reordering it changes their
    // meaning. The encoding must be one of the five; 96 gives 3.
    const uint32_t order[] = {87, 88, 89, 96, 97};
    uint8_t i = 0;
    while (order[i] != encoding) i++;
    return i;
}

// Builds a cursor message with an image: type 4, six 32-bit fields, then w * h pixels of 16 bits,
// low byte first. A 16 x 16 cursor takes 25 + 512 = 537 bytes.
Bytes CursorMessage(int x, int y, int w, int h, uint32_t type) {
    W m;
    m.u8(4).u32(uint32_t(x)).u32(uint32_t(y)).u32(uint32_t(w)).u32(uint32_t(h)).u32(1).u32(type);
    // Every third pixel is 0xFFFF, and the value of the others depends on the cursor type.
    for (int i = 0; i < w * h; i++) m.le16(i % 3 == 0 ? 0xFFFF : type == 1 ? 0x8F00 : 0x0001);
    return m.b;
}

// The same message type with 0 where CursorMessage has 1. It ends there, without a cursor type or
// pixels.
Bytes CursorMove(int x, int y) { return W().u8(4).u32(uint32_t(x)).u32(uint32_t(y)).u32(16).u32(16).u32(0).b; }

// The name always fills 256 bytes, padded with zeros, so the message has a fixed length of 265
// bytes.
Bytes Privilege(uint32_t kind, uint32_t value, const std::string& who) {
    return W().u8(57).u32(kind).u32(value).text(who, 256).b;
}

// Server messages after login, as the dispatcher reads them.
void Dispatcher(const std::vector<std::pair<uint32_t, Bytes>>& updates) {
    const Bytes info53 = W().u8(53).u8(0).u8(0).u8(0).u8(1).u8(1).b;
    const Bytes info55 = W().u8(55).u8(1).u8(2).u8(0).b;
    const Bytes alive = W().u8(22).u8(1).b;
    const Bytes lang = W().u8(60).u32(1).u32(2).b;
    // The same update comes before and after a cursor message, so it is also handled once a cursor
    // has been received.
    for (auto& u : updates)
        Put("dispatcher_fuzz", "update-" + std::to_string(u.first),
            Cat({Bytes{EncodingIndex(u.first)}, info53, u.second, CursorMessage(5, 6, 16, 16, 0), u.second, alive}));
    // This input has no updates at all. It ends with type byte 200, which no other message built
    // here uses.
    Put("dispatcher_fuzz", "control",
        Cat({Bytes{0}, alive, info55, lang, Privilege(2, 9, "operator@127.0.0.1"), Privilege(1, 4, "admin@127.0.0.1"),
             Privilege(3, 1, ""), CursorMessage(1, 2, 8, 4, 1), CursorMove(300, 200), W().u8(200).b}));
}

// The screen target: byte 0 picks the decoder and frame buffer, then one selector byte per
// message (an update's type byte 0 is its own selector).
void Screen(const std::vector<std::pair<uint32_t, Bytes>>& updates) {
    for (auto& u : updates) {
        uint8_t index = EncodingIndex(u.first);
        Bytes cursor = CursorMessage(3, 4, 16, 16, 0);
        // The screen target has its own selector for cursor messages, so 1 replaces the type byte
        // 4 and the fields stay as they are.
        cursor[0] = 1;
        Bytes rect = W().u8(3).u32(0).u32(0).u8(32).u8(16).b;
        // The decoder index sits in the low three bits and the frame buffer choice 2 above them:
        // encoding 96 gives 3 | 16 = 19.
        Put("screen_fuzz", "update-" + std::to_string(u.first),
            Cat({Bytes{uint8_t(index | 2 << 3)}, u.second, cursor, W().u8(2).u32(1).u32(0).b, rect, u.second}));
    }
}

// Recordings: updates back to back, as the capture tap writes them (the recording target
// takes a decoder byte first, the offline decoder's target a frame buffer size).
void Recordings(const std::vector<std::pair<uint32_t, Bytes>>& small,
                const std::vector<std::pair<uint32_t, Bytes>>& other) {
    for (size_t i = 0; i < small.size(); i++) {
        // The middle update has the other screen size, so the recording changes resolution and
        // then changes back.
        Bytes rec = Cat({small[i].second, other[i].second, small[i].second});
        std::string name = "session-" + std::to_string(small[i].first);
        Put("recording_fuzz", name, Cat({Bytes{EncodingIndex(small[i].first)}, rec}));
        Put("recording_decoder_fuzz", name, Cat({Bytes{4}, rec}));  // 16 KiB frame buffer
    }
    // All formats in one recording, so the encoding changes from each update to the next.
    Bytes mixed;
    for (auto& u : small) mixed = Cat({mixed, u.second});
    Put("recording_fuzz", "mixed", Cat({Bytes{0}, mixed}));
    Put("recording_decoder_fuzz", "mixed", Cat({Bytes{4}, mixed}));
    // Keeps the first two thirds, so the data stops before the recording is complete; 900 bytes
    // would leave 600.
    Bytes cut(mixed.begin(), mixed.begin() + long(mixed.size() * 2 / 3));
    Put("recording_decoder_fuzz", "cut", Cat({Bytes{4}, cut}));
}

// The frame loop target: byte 0 (bit 0 merged rectangles, bits 1-2 frame buffer, bit 4
// requests ahead), then a session: resolution changes, more than the 15 whole frames after
// one, deferred decodes.
void FrameLoop() {
    std::unique_ptr<VideoEncoder> e = CreateEncoder("ast2100", {});
    std::unique_ptr<VideoEncoder> h = CreateEncoder("hermon", {});
    auto session = [](VideoEncoder& enc, uint32_t overlay) {
        Bytes s;
        int sizes[][2] = {{64, 48}, {48, 64}, {64, 48}};
        for (auto& sz : sizes) {
            Image prev = Frame(sz[0], sz[1], 0);
            s = Cat({s, UpdateMessage(uint16_t(sz[0]), uint16_t(sz[1]), enc.encoding(), enc.encode(prev, nullptr),
                                      overlay)});
            for (int i = 1; i < 18; i++) {
                Image next = Frame(sz[0], sz[1], i);
                Bytes p = enc.encode(next, &prev);
                s = Cat({s, UpdateMessage(uint16_t(sz[0]), uint16_t(sz[1]), enc.encoding(), p, overlay)});
                if (overlay == 1 && i % 5 == 0) s = Cat({s, CursorMessage(i, i, 16, 16, 0)});
                prev = next;
            }
        }
        return s;
    };
    Bytes a = session(*e, 0), b = session(*h, 0), c = session(*e, 1);
    Put("frameloop_fuzz", "ast2100-blocks", Cat({Bytes{2 << 1}, a}));
    Put("frameloop_fuzz", "ast2100-rects", Cat({Bytes{2 << 1 | 1}, a}));
    Put("frameloop_fuzz", "hermon-rects", Cat({Bytes{1 << 1 | 1}, b}));
    Put("frameloop_fuzz", "ast2100-deferred", Cat({Bytes{2 << 1}, c}));
    Put("frameloop_fuzz", "ast2100-rects-ahead", Cat({Bytes{16 | 2 << 1 | 1}, a}));
    Put("frameloop_fuzz", "hermon-blocks-ahead", Cat({Bytes{16 | 1 << 1}, b}));
}

// The usual RFB ServerInit of size, 16-byte pixel format and name with its length, then 12 more
// bytes: a zero word, the session number and four single bytes.
Bytes ServerInit(int w, int h, const std::string& name, uint32_t session) {
    W m;
    m.u16(uint32_t(w)).u16(uint32_t(h)).u8(32).u8(24).u8(0).u8(1).u16(255).u16(255).u16(255).u8(16).u8(8).u8(0);
    m.u8(0).u8(0).u8(0).u32(uint32_t(name.size())).text(name, name.size()).u32(0).u32(session);
    m.u8(1).u8(2).u8(3).u8(4);
    return m.b;
}

void Handshake() {
    const Bytes version = W().text("RFB 003.008\n", 12).b;
    Bytes challenge(24);
    for (size_t i = 0; i < challenge.size(); i++) challenge[i] = uint8_t(i * 37 + 11);
    Put("handshake_fuzz", "accepted",
        Cat({version, W().u8(1).u8(16).b, challenge, W().u32(0).b, ServerInit(1024, 768, "corvane-sim", 7)}));
    Put("handshake_fuzz", "two-types",
        Cat({version, W().u8(2).u8(1).u8(16).b, challenge, W().u32(0).b, ServerInit(800, 600, "", 1)}));
    const std::string reason = "Invalid user name or password";
    Put("handshake_fuzz", "refused",
        Cat({version, W().u8(1).u8(16).b, challenge,
             W().u32(1).u32(uint32_t(reason.size())).text(reason, reason.size()).b}));
    const std::string none = "No security types configured";
    Put("handshake_fuzz", "no-security",
        Cat({version, W().u8(0).u32(uint32_t(none.size())).text(none, none.size()).b}));
}

// The mouse and keyboard target: an operation byte (taken modulo 7), then its fields.
void MouseInfo() {
    W m;
    m.u8(0).u8(0).u8(2).u8(1).u8(1).u8(1);  // 53: plain events, mode 1, power on
    m.u8(2).u32(10).u32(20).u32(1).u8(0);   // pointer at 10,20, button 1
    m.u8(3).u32(4).u32(1).u32(0).u32(0);    // key down
    m.u8(3).u32(4).u32(0).u32(0).u32(0);    // key up
    m.u8(4).u32(0x41).u32(65).u32(1).u32(0).u32(0).u32(0).u32(0);
    m.u8(6);
    Put("mouseinfo_fuzz", "plain", m.b);
    W e;
    e.u8(1).u8(1).u8(2).u8(1);  // 55: encrypted events, mode 2
    e.u8(5).u8(1).u8(2);
    e.u8(2).u32(500).u32(400).u32(2).u8(uint32_t(-1));  // wheel
    e.u8(2).u32(0xFFFFFFFFu).u32(0x7FFFFFFF).u32(0).u8(1);
    e.u8(6).u8(1).u8(0).u8(0).u8(1);
    Put("mouseinfo_fuzz", "encrypted", e.b);
}

// Four bytes per pixel: blue, green, red and a zero. A 48 x 32 frame gives 6144 bytes.
Bytes Compressible(const Image& img) {
    Bytes raw;
    for (uint32_t p : img.px) raw.insert(raw.end(), {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), 0});
    return raw;
}

void Packers() {
    Image img = Frame(48, 32, 1);
    Bytes raw = Compressible(img);
    // The leading 16-bit number gives the output room in units of four bytes: 6144 / 4 = 1536.
    Bytes room = W().le16(uint32_t(raw.size() / 4)).b;
    Bytes h(Huffman_MaxCompressed(raw.size())), r(RLE_MaxCompressed(raw.size()));
    // The buffer starts at the worst-case size and shrinks to the length that the compressor
    // returns.
    h.resize(Huffman_Compress(raw.data(), h.data(), unsigned(raw.size())));
    r.resize(RLE_Compress(raw.data(), r.data(), unsigned(raw.size())));
    Put("huffman_fuzz", "frame", Cat({room, h}));
    // The same packed data with room for 16 units instead of 1536, so it unpacks to far more than
    // the stated space.
    Put("huffman_fuzz", "short-room", Cat({W().le16(16).b, h}));
    Put("rle_fuzz", "frame", Cat({room, r}));
    Put("rle_fuzz", "short-room", Cat({W().le16(16).b, r}));
    // These 200 equal bytes do not come from the compressor; they are given to the unpacker as
    // they are.
    Bytes runs = W().le16(64).b;
    runs.insert(runs.end(), 200, 0xAB);
    Put("rle_fuzz", "runs", runs);
}

// The gateway's inputs: byte 0 picks first bytes of a connection (0), key events of 6
// bytes: kind, down, value (1), a rack file (2), a listen address (3) or the RFB
// handshake (5).
void GatewayInput() {
    auto t = [](uint8_t mode, const std::string& s) {
        Bytes b{mode};
        b.insert(b.end(), s.begin(), s.end());
        return b;
    };
    Put("gateway_input_fuzz", "rfb-version", t(0, "RFB 003.008\n"));
    // The handshake (5): a flag byte (1: VeNCrypt offered), then the client's bytes.
    Put("gateway_input_fuzz", "handshake-vnc", t(5, std::string("\0RFB 003.008\n\x02", 14) + std::string(16, 'r')));
    Put("gateway_input_fuzz", "handshake-3.3", t(5, std::string("\0RFB 003.003\n", 13) + std::string(16, 'r')));
    W venc;
    venc.u8(5).u8(1);
    for (char c : std::string("RFB 003.008\n")) venc.u8(uint8_t(c));
    venc.u8(19).u8(0).u8(2).u32(262).u32(5).u32(20);
    for (char c : std::string("alicea long real password")) venc.u8(uint8_t(c));
    Put("gateway_input_fuzz", "handshake-vencrypt", venc.b);
    Put("gateway_input_fuzz", "http-get",
        t(0,
          "GET /vnc.html?host=127.0.0.1&port=5900 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
          "Upgrade: websocket\r\n\r\n"));
    W keys;
    keys.u8(1);
    auto ev = [&](uint32_t kind, bool down, uint32_t v) { keys.u8(kind).u8(down ? 1 : 0).u32(v); };
    ev(0, true, 0xFFE1);  // Shift_L
    ev(0, true, 0x41);    // A
    ev(0, false, 0x41);
    ev(0, false, 0xFFE1);
    ev(1, true, 0x001E0061);  // scan code 0x1e with keysym 'a'
    ev(1, false, 0x001E0061);
    ev(0, true, 0xFFE3);  // Control_L held, then everything released
    ev(2, false, 0);
    Put("gateway_input_fuzz", "keys", keys.b);
    Put("gateway_input_fuzz", "rack",
        t(2,
          "# rack\nbmc-1 127.0.0.1:5901 admin /etc/corvane/bmc1.pw\n"
          "bmc_2 [::1]:5902 operator pw2\nweb.3 localhost admin pw3\n"));
    Put("gateway_input_fuzz", "listen-v4", t(3, "127.0.0.1:5900"));
    Put("gateway_input_fuzz", "listen-v6", t(3, "[::1]:0"));
    Put("gateway_input_fuzz", "listen-port", t(3, ":6080"));
}

void EventKey() {
    auto t = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    // Two lines of 32 hex digits, 16 bytes each, one in lower case and one in upper case.
    Put("eventkey_fuzz", "valid", t("000102030405060708090a0b0c0d0e0f\n0F0E0D0C0B0A09080706050403020100"));
    Put("eventkey_fuzz", "short-iv", t("00112233445566778899aabbccddeeff\n0011"));
    // The first line has 33 digits, one too many for 16 bytes and an odd number.
    Put("eventkey_fuzz", "long-key", t("00112233445566778899aabbccddeeff0\n00112233445566778899aabbccddeeff"));
    Put("eventkey_fuzz", "no-iv", t("00112233445566778899AABBCCDDEEFF"));
}

void Ppm() {
    Image img = Frame(24, 16, 2);
    std::string head = "P6\n# corvane\n24 16\n255\n";
    Bytes b(head.begin(), head.end());
    for (uint32_t p : img.px) b.insert(b.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
    Put("ppm_fuzz", "image", b);
    // Cuts into the pixels, not the header: 23 header bytes and 24 * 16 * 3 = 1152 pixel bytes
    // make 1175, of which 1075 remain.
    Bytes cut(b.begin(), b.end() - 100);
    Put("ppm_fuzz", "short", cut);
    // The smallest picture, with its header fields separated by spaces on one line; "abc" is the
    // single pixel.
    std::string tiny = "P6 1 1 255 abc";
    Put("ppm_fuzz", "tiny", Bytes(tiny.begin(), tiny.end()));
}

// PSF fonts of 256 glyphs of 8 x 16, version 1 and 2, with and without a Unicode table.
void Fonts() {
    Bytes glyphs(256 * 16);
    // Adding i >> 4 makes every glyph different. With i * 13 alone the pattern would repeat after
    // 16 glyphs, because 16 * 16 * 13 is a multiple of 256.
    for (size_t i = 0; i < glyphs.size(); i++) glyphs[i] = uint8_t(i * 13 + (i >> 4));
    W v1;
    v1.u8(0x36).u8(0x04).u8(2).u8(16).raw(glyphs);
    // Each glyph lists one character, then 0xFFFE, which starts a sequence, then 0x41 and the end
    // mark 0xFFFF. Glyph 200 stands for U+25C8.
    for (int g = 0; g < 256; g++) v1.le16(uint32_t(g < 128 ? g : 0x2500 + g)).le16(0xFFFE).le16(0x41).le16(0xFFFF);
    Put("psf_fuzz", "psf1-unicode", v1.b);
    W p1;
    p1.u8(0x36).u8(0x04).u8(0).u8(16).raw(glyphs);
    Put("psf_fuzz", "psf1", p1.b);
    W v2;
    // The PSF 2 header in order: magic, version, header size 32, flags (1 for a Unicode table),
    // 256 glyphs, 16 bytes per glyph, height 16 and width 8.
    v2.le32(0x864AB572).le32(0).le32(32).le32(1).le32(256).le32(16).le32(16).le32(8).raw(glyphs);
    // This table is UTF-8, unlike the 16-bit units of version 1. Glyph 200 gives E2 94 88, which
    // is U+2508. Glyphs 128 to 255 share 64 characters, so each of those appears twice.
    for (int g = 0; g < 256; g++) {
        if (g < 128)
            v2.u8(uint32_t(g));
        else
            v2.u8(0xE2).u8(0x94).u8(0x80 + uint32_t(g & 0x3F));  // U+25xx box drawing
        // 0xFF ends a glyph's list; it cannot occur within UTF-8 text.
        v2.u8(0xFF);
    }
    Put("psf_fuzz", "psf2-unicode", v2.b);
}

// The scene target: width, height (16 bits each), phase, step, frame (8 bits each), then the
// text typed on the console line.
void SceneText() {
    auto scene = [](int w, int h, int phase, int step, int frame, const std::string& typed) {
        W m;
        m.le16(uint32_t(w)).le16(uint32_t(h)).u8(uint32_t(phase)).u8(uint32_t(step)).u8(uint32_t(frame));
        m.text(typed, typed.size());
        return m.b;
    };
    Put("scene_fuzz", "desktop", scene(320, 200, 2, 0, 5, "root"));
    Put("scene_fuzz", "boot", scene(960, 60, 1, 3, 0, ""));
    // The string has a control character, DEL, a byte outside ASCII and a trailing space; the
    // explicit length 5 says how many bytes to take.
    Put("scene_fuzz", "narrow", scene(7, 300, 2, 0, 255, std::string("\x01\x7f\xff~ ", 5)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzzcorpus DIR\n");
        return 1;
    }
    gRoot = argv[1];
    // Each decoder's own target, from the table.
    for (const EncodingInfo* row = EncodingsBegin(); row != EncodingsEnd(); row++) {
        auto opts = kOptionBytes.find(row->fuzzTarget);
        if (opts == kOptionBytes.end()) {
            Chip(row->fuzzTarget, Variants(row->encoder), false, 0);
            continue;
        }
        for (uint8_t opt : opts->second) Chip(row->fuzzTarget, Variants(row->encoder), true, opt);
    }
    // The targets that compare the ASPEED decoders' plain and fast paths.
    Chip("ast2100_diff_fuzz", Variants("ast2100"), true, 1);
    DiffPictures();
    Chip("ast_jpeg_diff_fuzz", Variants("astjpeg"), true, 1);
    auto small = AllFormats(64, 48), other = AllFormats(48, 64);
    Dispatcher(small);
    Screen(small);
    Recordings(small, other);
    FrameLoop();
    Handshake();
    MouseInfo();
    Packers();
    GatewayInput();
    EventKey();
    Ppm();
    Fonts();
    SceneText();
    std::printf("fuzzcorpus: %d files in %s\n", gWritten, gRoot.c_str());
    return 0;
}
