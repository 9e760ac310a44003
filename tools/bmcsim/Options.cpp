#include "Options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace bmcsim {
namespace {

const struct {
    const char* name;
    Hostile mode;
    const char* help;
} kHostile[] = {
    {"huge-length", Hostile::HugeLength, "update announcing a 2 GiB payload, then close"},
    {"oversize", Hostile::Oversize, "update with a 7 MiB payload of noise, sent whole"},
    {"truncated", Hostile::Truncated, "update cut off inside its payload, then close"},
    {"garbage", Hostile::Garbage, "update whose payload is random bytes"},
    {"negative-length", Hostile::NegativeLength, "update with payload length -5"},
    {"huge-screen", Hostile::HugeScreen, "header says 4096x4096 over a normal payload"},
    {"one-by-one", Hostile::OneByOne, "header says 1x1 over a normal payload"},
    {"unknown-encoding", Hostile::UnknownEncoding, "update with encoding 12345"},
    {"huge-cursor", Hostile::HugeCursor, "cursor message of 1000x1000 with its pattern"},
    {"unknown-type", Hostile::UnknownType, "message type 200 instead of an update"},
    {"huge-name", Hostile::HugeName, "server init announcing a 4 GiB desktop name, then close"},
};

long ParseNum(const std::string& flag, const std::string& v, long lo, long hi) {
    char* end = nullptr;
    errno = 0;
    long n = strtol(v.c_str(), &end, 0);
    if (v.empty() || *end != 0 || errno != 0 || n < lo || n > hi)
        throw UsageError(flag + ": expected a number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", got \"" + v + "\"");
    return n;
}

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> r;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, sep)) r.push_back(item);
    if (!s.empty() && s.back() == sep) r.push_back("");
    return r;
}

bool ParseHex(const char* s, uint8_t* out, size_t n) {
    if (strlen(s) != 2 * n) return false;
    for (size_t i = 0; i < 2 * n; i++) {
        char c = s[i];
        int v = c >= '0' && c <= '9' ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (v < 0) return false;
        if (i % 2 == 0)
            out[i / 2] = uint8_t(v << 4);
        else
            out[i / 2] |= uint8_t(v);
    }
    return true;
}

std::pair<int, int> ParseSize(const std::string& v) {
    auto x = v.find('x');
    if (x == std::string::npos) throw UsageError("--size: expected WIDTHxHEIGHT, got \"" + v + "\"");
    int w = int(ParseNum("--size width", v.substr(0, x), 1, 4096));
    int h = int(ParseNum("--size height", v.substr(x + 1), 1, 4096));
    return {w, h};
}

void ReadEventKey(Config& cfg) {
    const char* key = getenv("CORVANE_EVENT_KEY");
    const char* iv = getenv("CORVANE_EVENT_IV");
    if (!key && !iv) return;
    // The values are secrets: errors name the variable, never its content.
    if (!key || !iv) throw UsageError("CORVANE_EVENT_KEY and CORVANE_EVENT_IV must be set together");
    if (!ParseHex(key, cfg.eventKey.data(), 16))
        throw UsageError("CORVANE_EVENT_KEY must be 32 hex digits");
    if (!ParseHex(iv, cfg.eventIv.data(), 16)) throw UsageError("CORVANE_EVENT_IV must be 32 hex digits");
    cfg.haveEventKey = true;
}

std::string ReadPasswordFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw UsageError("--password-file: cannot read " + path);
    std::string line;
    std::getline(f, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

const char* HostileName(Hostile h) {
    for (auto& e : kHostile)
        if (e.mode == h) return e.name;
    return "none";
}

void PrintHelp() {
    printf(
        "Usage: bmcsim [options]\n"
        "Simulates the remote-console service of a BMC: serves the handshake and login,\n"
        "a generated server screen as video, keep-alives, power, language and privilege\n"
        "messages, and logs every client message on standard output.\n"
        "\n"
        "Network:\n"
        "  --listen ADDR          address to listen on (default 127.0.0.1)\n"
        "  --port N               TCP port (default 5900; 0 picks a free port). The\n"
        "                         simulator prints \"bmcsim: listening on ADDR:PORT\" once\n"
        "                         it accepts connections.\n"
        "  --max-connections N    exit after N connections have ended (default: never)\n"
        "\n"
        "Login:\n"
        "  --user NAME            user name to accept (default admin)\n"
        "  --password-file FILE   password: first line of FILE; otherwise the environment\n"
        "                         variable BMCSIM_PASSWORD. There is no built-in password.\n"
        "  --rfb-version TEXT     version text, 11 characters (default \"RFB 003.008\")\n"
        "  --security LIST        security types offered, comma separated (default 16);\n"
        "                         \"none\": an empty list followed by a failure text\n"
        "  --refusal-text TEXT    failure text of a refused login\n"
        "  --desktop-name NAME    desktop name of the server initialisation\n"
        "  --session-id N         session identifier (default: 1, 2, ... per connection)\n"
        "  --viewer-config HEX    the 4 viewer configuration bytes, 8 hex digits\n"
        "\n"
        "Session:\n"
        "  --keepalive SECS       keep-alive interval (default 10; 0: none)\n"
        "  --no-privilege         no privilege messages when a second viewer connects\n"
        "  --single-session       a viewer that logs in while another is connected gets\n"
        "                         only 1x1 updates (no multi-session), no privilege messages\n"
        "  --announce-info        send keyboard and mouse information after login\n"
        "  --encrypt-events       ask for encrypted pointer events (implies --announce-info)\n"
        "  --mouse-mode N         mouse mode to report (default 1; implies --announce-info)\n"
        "  --keyboard-type N      keyboard type to report (default 0)\n"
        "  --power-off            start with the managed server powered off\n"
        "  --boot-step-ms N       time per step of the boot and shutdown screens (default\n"
        "                         400; 0 skips them)\n"
        "  --ui-lang A,B          initial screen UI language values (default 0,0)\n"
        "\n"
        "Video:\n"
        "  --encoding NAME        video encoder (see below; default ast2100, else hermon)\n"
        "  --enc-opt KEY=VALUE    encoder option, repeatable\n"
        "  --size WxH[,WxH...]    screen size(s) (default 1024x768)\n"
        "  --size-cycle N         switch to the next size every N updates; SIGUSR1 also\n"
        "                         switches to the next size\n"
        "  --close-after N        close each connection after sending N updates\n"
        "  --animate MODE         frame: something moves in every update (default);\n"
        "                         clock: only the clock moves; none: static screen\n"
        "  --image FILE           show a binary PPM (P6) image instead of the desktop\n"
        "                         (static unless --animate is given)\n"
        "  --precompute N         pre-encode a cycle of N desktop frames of the first size\n"
        "                         and serve only those (for benchmarks; no power states)\n"
        "  --precompute-content K scene (default): the desktop; photo or desktop: the\n"
        "                         encoders' photo-like or desktop-like test image, a new\n"
        "                         variant in every frame of the cycle\n"
        "  --overlay N            overlay mode word of the update headers (default 0)\n"
        "  --cursor               send cursor position and pattern messages\n"
        "  --cursor-type TYPE     mask: opaque, transparent and inverting pixels (default);\n"
        "                         alpha: pixels with 4-bit opacity (implies --cursor)\n"
        "  --log-updates          log every update request (default: only changes)\n"
        "  --dump DIR             write every frame sent as DIR/conn-C-frame-N.ppm\n"
        "  --hostile MODE[@N]     replace the Nth update (default 1st) by a broken message\n"
        "  --list-encoders        list the encoders and their options\n"
        "  --help                 this text\n"
        "\n"
        "Pointer events sent encrypted are decrypted with the key and IV in the\n"
        "environment variables CORVANE_EVENT_KEY and CORVANE_EVENT_IV (32 hex digits each).\n"
        "\n"
        "Power: message 26 changes the power state of the simulated server (off: black\n"
        "screen; on and reset: boot screens, then the desktop; soft off: shutdown screens,\n"
        "then off). Every change of the reported power status is sent to each viewer as\n"
        "message 55 (encrypt, mode, power: 1 on, 0 off).\n"
        "\n"
        "Privilege: when a viewer logs in while another is connected, the connected one\n"
        "gets message 57 with kind 2, value = the newcomer's session id and the newcomer's\n"
        "user@address as data; the newcomer gets kind 1, value 4 (wait). A privilege\n"
        "request (56) of the connected viewer is passed to the newcomer as kind 3, value =\n"
        "the request's kind, data = its 64 bytes.\n"
        "\n"
        "Hostile modes:\n");
    for (auto& e : kHostile) printf("  %-18s %s\n", e.name, e.help);
    printf("\nEncoders:\n");
    for (auto& e : EncoderList()) printf("  %-10s %s\n", e.first.c_str(), e.second.c_str());
    fflush(stdout);
}

bool ParseCommandLine(int argc, char** argv, Config& cfg) {
    std::string passwordFile;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i], v;
        bool hasInline = false;
        if (a.rfind("--", 0) == 0) {
            auto eq = a.find('=');
            if (eq != std::string::npos) {
                v = a.substr(eq + 1);
                a = a.substr(0, eq);
                hasInline = true;
            }
        }
        auto value = [&]() -> std::string {
            if (hasInline) return v;
            if (i + 1 >= argc) throw UsageError(a + ": missing value");
            return argv[++i];
        };
        auto noValue = [&]() {
            if (hasInline) throw UsageError(a + ": takes no value");
        };
        if (a == "--help" || a == "-h") {
            PrintHelp();
            return false;
        } else if (a == "--list-encoders") {
            for (auto& e : EncoderList()) printf("%s\t%s\n", e.first.c_str(), e.second.c_str());
            fflush(stdout);
            return false;
        } else if (a == "--listen") {
            cfg.address = value();
        } else if (a == "--port") {
            cfg.port = int(ParseNum(a, value(), 0, 65535));
        } else if (a == "--max-connections") {
            cfg.maxConnections = int(ParseNum(a, value(), 0, 1 << 30));
        } else if (a == "--user") {
            cfg.user = value();
            if (cfg.user.empty() || cfg.user.size() > 24) throw UsageError("--user: 1 to 24 bytes");
        } else if (a == "--password-file") {
            passwordFile = value();
        } else if (a == "--rfb-version") {
            std::string t = value();
            if (t.size() != 11) throw UsageError("--rfb-version: expected 11 characters such as \"RFB 003.008\"");
            cfg.versionText = t + "\n";
        } else if (a == "--security") {
            cfg.securityTypes.clear();
            std::string list = value();
            if (list != "none")
                for (auto& t : Split(list, ',')) cfg.securityTypes.push_back(uint8_t(ParseNum(a, t, 0, 255)));
            if ((list != "none" && cfg.securityTypes.empty()) || cfg.securityTypes.size() > 255)
                throw UsageError("--security: 1 to 255 types, or none");
        } else if (a == "--refusal-text") {
            cfg.refusalText = value();
        } else if (a == "--desktop-name") {
            cfg.desktopName = value();
        } else if (a == "--session-id") {
            cfg.sessionId = uint32_t(ParseNum(a, value(), 0, 0xFFFFFFFFL));
            cfg.fixedSessionId = true;
        } else if (a == "--viewer-config") {
            std::string h = value();
            if (!ParseHex(h.c_str(), cfg.viewerConfig.data(), 4))
                throw UsageError("--viewer-config: expected 8 hex digits, got \"" + h + "\"");
        } else if (a == "--keepalive") {
            cfg.keepAliveSec = int(ParseNum(a, value(), 0, 86400));
        } else if (a == "--no-privilege") {
            noValue();
            cfg.privilege = false;
        } else if (a == "--single-session") {
            noValue();
            cfg.singleSession = true;
        } else if (a == "--announce-info") {
            noValue();
            cfg.announceInfo = true;
        } else if (a == "--encrypt-events") {
            noValue();
            cfg.eventEncrypt = 1;
            cfg.announceInfo = true;
        } else if (a == "--mouse-mode") {
            cfg.mouseMode = int(ParseNum(a, value(), 0, 255));
            cfg.announceInfo = true;
        } else if (a == "--keyboard-type") {
            cfg.keyboardType = int(ParseNum(a, value(), 0, 255));
        } else if (a == "--power-off") {
            noValue();
            cfg.startPoweredOff = true;
        } else if (a == "--boot-step-ms") {
            cfg.bootStepMs = int(ParseNum(a, value(), 0, 60000));
        } else if (a == "--ui-lang") {
            auto p = Split(value(), ',');
            if (p.size() != 2) throw UsageError("--ui-lang: expected A,B");
            cfg.uiLang[0] = uint32_t(ParseNum(a, p[0], 0, 0xFFFFFFFFL));
            cfg.uiLang[1] = uint32_t(ParseNum(a, p[1], 0, 0xFFFFFFFFL));
        } else if (a == "--encoding") {
            cfg.encoding = value();
        } else if (a == "--enc-opt") {
            std::string kv = value();
            auto eq = kv.find('=');
            if (eq == std::string::npos || eq == 0) throw UsageError("--enc-opt: expected KEY=VALUE");
            cfg.encoderOptions[kv.substr(0, eq)] = kv.substr(eq + 1);
        } else if (a == "--size") {
            cfg.sizes.clear();
            for (auto& s : Split(value(), ',')) cfg.sizes.push_back(ParseSize(s));
            if (cfg.sizes.empty()) throw UsageError("--size: expected WIDTHxHEIGHT");
        } else if (a == "--size-cycle") {
            cfg.sizeCycle = int(ParseNum(a, value(), 0, 1 << 30));
        } else if (a == "--close-after") {
            cfg.closeAfter = int(ParseNum(a, value(), 0, 1 << 30));
        } else if (a == "--animate") {
            std::string m = value();
            cfg.animate = m == "frame" ? Animate::Frame
                          : m == "clock" ? Animate::Clock
                          : m == "none"  ? Animate::None
                                         : throw UsageError("--animate: frame, clock or none");
            cfg.animateGiven = true;
        } else if (a == "--image") {
            cfg.imageFile = value();
        } else if (a == "--precompute") {
            cfg.precompute = int(ParseNum(a, value(), 0, 10000));
        } else if (a == "--precompute-content") {
            std::string k = value();
            cfg.precomputeContent = k == "scene"     ? -1
                                    : k == "photo"   ? 0
                                    : k == "desktop" ? 1
                                                     : throw UsageError("--precompute-content: scene, photo or desktop");
        } else if (a == "--overlay") {
            cfg.overlay = uint32_t(ParseNum(a, value(), 0, 0xFFFFFFFFL));
        } else if (a == "--cursor") {
            noValue();
            cfg.cursor = true;
        } else if (a == "--cursor-type") {
            std::string t = value();
            cfg.cursorType = t == "mask" ? 0 : t == "alpha" ? 1 : throw UsageError("--cursor-type: mask or alpha");
            cfg.cursor = true;
        } else if (a == "--log-updates") {
            noValue();
            cfg.logUpdates = true;
        } else if (a == "--dump") {
            cfg.dumpDir = value();
        } else if (a == "--hostile") {
            std::string m = value();
            auto at = m.find('@');
            if (at != std::string::npos) {
                cfg.hostileAt = int(ParseNum("--hostile", m.substr(at + 1), 1, 1 << 30));
                m = m.substr(0, at);
            }
            cfg.hostile = Hostile::None;
            for (auto& e : kHostile)
                if (m == e.name) cfg.hostile = e.mode;
            if (cfg.hostile == Hostile::None) throw UsageError("--hostile: unknown mode \"" + m + "\" (see --help)");
        } else {
            throw UsageError("unknown option \"" + std::string(argv[i]) + "\" (see --help)");
        }
    }

    if (!passwordFile.empty()) {
        cfg.password = ReadPasswordFile(passwordFile);
    } else if (const char* p = getenv("BMCSIM_PASSWORD")) {
        cfg.password = p;
    } else {
        throw UsageError("no password set: put it in the environment variable BMCSIM_PASSWORD or "
                         "in a file named by --password-file");
    }
    if (cfg.password.empty() || cfg.password.size() > 24) throw UsageError("the password must be 1 to 24 bytes");
    if (cfg.precompute > 0 && !cfg.imageFile.empty())
        throw UsageError("--precompute serves the generated desktop; it cannot be combined with --image");
    if (cfg.precomputeContent >= 0 && cfg.precompute == 0)
        throw UsageError("--precompute-content needs --precompute");
    if (!cfg.imageFile.empty() && !cfg.animateGiven) cfg.animate = Animate::None;
    ReadEventKey(cfg);
    return true;
}

}  // namespace bmcsim
