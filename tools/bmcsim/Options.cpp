#include "Options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include <CLI/CLI.hpp>

namespace bmcsim {
namespace {

// A new mode needs a row here as well as its enum value: without one, --hostile cannot select it,
// the help does not list it and HostileName reports "none".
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
        throw UsageError(flag + ": expected a number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                         ", got \"" + v + "\"");
    return n;
}

// Empty items are kept, so that the callers' number checks can reject them: "1,,2" gives "1", ""
// and "2". An empty text gives an empty list, not a list with one empty item.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> r;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, sep)) r.push_back(item);
    // getline reports no item after a final separator. Without this line "16," would pass as the
    // single item "16".
    if (!s.empty() && s.back() == sep) r.push_back("");
    return r;
}

bool ParseHex(const char* s, uint8_t* out, size_t n) {
    if (strlen(s) != 2 * n) return false;
    for (size_t i = 0; i < 2 * n; i++) {
        char c = s[i];
        int v = c >= '0' && c <= '9'   ? c - '0'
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

// The text is cut at its first x, so a hexadecimal width cannot be given: "0x400x300" has the
// width "0" and fails. A second x lands in the height, where "600x2" fails as a number.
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
    if (!ParseHex(key, cfg.eventKey.data(), 16)) throw UsageError("CORVANE_EVENT_KEY must be 32 hex digits");
    if (!ParseHex(iv, cfg.eventIv.data(), 16)) throw UsageError("CORVANE_EVENT_IV must be 32 hex digits");
    cfg.haveEventKey = true;
}

// Reads the first line and ignores the rest. Spaces are kept as part of the password. An empty
// file gives an empty text, which the length check in ParseCommandLine refuses.
std::string ReadPasswordFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw UsageError("--password-file: cannot read " + path);
    std::string line;
    std::getline(f, line);
    // A file with CR LF line ends would otherwise add an invisible character to the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

// Hostile::None has no row in the table and so falls through to "none". The results are string
// literals, so callers need not copy or free them.
const char* HostileName(Hostile h) {
    for (auto& e : kHostile)
        if (e.mode == h) return e.name;
    return "none";
}

namespace {

const char kFooter[] =
    "Pointer events sent encrypted are decrypted with the key and IV in the\n"
    "environment variables CORVANE_EVENT_KEY and CORVANE_EVENT_IV (32 hex digits each).\n"
    "The password comes from --password-file or the environment variable BMCSIM_PASSWORD;\n"
    "there is no built-in password.\n"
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
    "the request's kind, data = its 64 bytes.\n";

std::string Footer() {
    std::string f = kFooter;
    f += "\nHostile modes (--hostile MODE[@N]):\n";
    char line[160];
    for (auto& e : kHostile) {
        // snprintf cuts a row that does not fit into the 160 bytes of line, so a longer help text
        // in the table would lose its end and its line break.
        snprintf(line, sizeof line, "  %-18s %s\n", e.name, e.help);
        f += line;
    }
    f += "\nEncoders (--encoding NAME, options with --enc-opt KEY=VALUE):\n";
    for (auto& e : EncoderList()) {
        snprintf(line, sizeof line, "  %-10s ", e.first.c_str());
        // The encoder's description is appended as a string, outside the fixed buffer, so its
        // length is not limited.
        f += line + e.second + "\n";
    }
    return f;
}

// Every option's value arrives as text and goes through the checks above, so each error
// names its option the same way whatever CLI11 itself would say.
struct Parser {
    CLI::App app{
        "Simulates the remote-console service of a BMC: serves the handshake and login,\n"
        "a generated server screen as video, keep-alives, power, language and privilege\n"
        "messages, and logs every client message on standard output.",
        "bmcsim"};
    // Options with the functions that apply them, in order of registration. ParseCommandLine runs
    // them in this order, not in that of the command line, so with a bad --hostile before a bad
    // --port the port is reported first. The Option pointers belong to app and live as long as it
    // does.
    std::vector<std::pair<CLI::Option*, std::function<void(const std::string&)>>> valued;

    void value(const char* name, const char* group, const char* help, std::function<void(const std::string&)> apply,
               const char* type = "TEXT") {
        // CLI11 keeps a reference to this string and writes to it during parsing, long after
        // value() has returned. The copy of the pointer in the lambda keeps it alive until then.
        auto text = std::make_shared<std::string>();
        CLI::Option* o = app.add_option(name, *text, help)->group(group)->type_name(type);
        valued.push_back({o, [text, apply](const std::string&) { apply(*text); }});
    }
    std::vector<std::string> flags;
    void flag(const char* name, const char* group, const char* help, std::function<void()> apply) {
        // The name is also kept here so that ParseCommandLine can find the form "--name=..."
        // before CLI11 interprets it.
        flags.push_back(name);
        CLI::Option* o = app.add_flag(name)->description(help)->group(group);
        valued.push_back({o, [apply](const std::string&) { apply(); }});
    }
};

}  // namespace

bool ParseCommandLine(int argc, char** argv, Config& cfg) {
    std::string passwordFile;
    Parser p;
    CLI::App& app = p.app;
    app.set_help_flag();  // --help is one of ours, below: it must win over every check
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.footer(Footer());
    app.get_formatter()->column_width(26);
    bool help = false, list = false;
    app.add_flag("-h,--help", help, "this text")->group("Help");
    app.add_flag("--list-encoders", list, "list the encoders and their options")->group("Help");

    const char* net = "Network";
    p.value(
        "--listen", net, "address to listen on (default 127.0.0.1)", [&](const std::string& v) { cfg.address = v; },
        "ADDR");
    p.value(
        "--port", net,
        "TCP port (default 5900; 0 picks a free port). The simulator prints\n"
        "\"bmcsim: listening on ADDR:PORT\" once it accepts connections.",
        [&](const std::string& v) { cfg.port = int(ParseNum("--port", v, 0, 65535)); }, "N");
    p.value(
        "--max-connections", net, "exit after N connections have ended (default: never)",
        [&](const std::string& v) { cfg.maxConnections = int(ParseNum("--max-connections", v, 0, 1 << 30)); }, "N");

    const char* login = "Login";
    p.value(
        "--user", login, "user name to accept (default admin)",
        [&](const std::string& v) {
            cfg.user = v;
            if (cfg.user.empty() || cfg.user.size() > 24) throw UsageError("--user: 1 to 24 bytes");
        },
        "NAME");
    p.value(
        "--password-file", login,
        "password: first line of FILE; otherwise the environment variable\n"
        "BMCSIM_PASSWORD. There is no built-in password.",
        [&](const std::string& v) { passwordFile = v; }, "FILE");
    p.value("--rfb-version", login, "version text, 11 characters (default \"RFB 003.008\")", [&](const std::string& t) {
        if (t.size() != 11) throw UsageError("--rfb-version: expected 11 characters such as \"RFB 003.008\"");
        cfg.versionText = t + "\n";
    });
    p.value(
        "--security", login,
        "security types offered, comma separated (default 16);\n"
        "\"none\": an empty list followed by a failure text",
        [&](const std::string& types) {
            cfg.securityTypes.clear();
            if (types != "none")
                for (auto& t : Split(types, ','))
                    cfg.securityTypes.push_back(uint8_t(ParseNum("--security", t, 0, 255)));
            if ((types != "none" && cfg.securityTypes.empty()) || cfg.securityTypes.size() > 255)
                throw UsageError("--security: 1 to 255 types, or none");
        },
        "LIST");
    p.value("--refusal-text", login, "failure text of a refused login",
            [&](const std::string& v) { cfg.refusalText = v; });
    p.value(
        "--desktop-name", login, "desktop name of the server initialisation",
        [&](const std::string& v) { cfg.desktopName = v; }, "NAME");
    p.value(
        "--session-id", login, "session identifier (default: 1, 2, ... per connection)",
        [&](const std::string& v) {
            cfg.sessionId = uint32_t(ParseNum("--session-id", v, 0, 0xFFFFFFFFL));
            cfg.fixedSessionId = true;
        },
        "N");
    p.value(
        "--viewer-config", login, "the 4 viewer configuration bytes, 8 hex digits",
        [&](const std::string& h) {
            if (!ParseHex(h.c_str(), cfg.viewerConfig.data(), 4))
                throw UsageError("--viewer-config: expected 8 hex digits, got \"" + h + "\"");
        },
        "HEX");

    const char* ses = "Session";
    p.value(
        "--keepalive", ses, "keep-alive interval (default 10; 0: none)",
        [&](const std::string& v) { cfg.keepAliveSec = int(ParseNum("--keepalive", v, 0, 86400)); }, "SECS");
    p.flag("--no-privilege", ses, "no privilege messages when a second viewer connects",
           [&] { cfg.privilege = false; });
    p.flag("--single-session", ses,
           "a viewer that logs in while another is connected gets only 1x1\n"
           "updates (no multi-session), no privilege messages",
           [&] { cfg.singleSession = true; });
    p.flag("--announce-info", ses, "send keyboard and mouse information after login", [&] { cfg.announceInfo = true; });
    p.flag("--encrypt-events", ses, "ask for encrypted pointer events (implies --announce-info)", [&] {
        cfg.eventEncrypt = 1;
        cfg.announceInfo = true;
    });
    p.value(
        "--mouse-mode", ses, "mouse mode to report (default 1; implies --announce-info)",
        [&](const std::string& v) {
            cfg.mouseMode = int(ParseNum("--mouse-mode", v, 0, 255));
            cfg.announceInfo = true;
        },
        "N");
    p.value(
        "--keyboard-type", ses, "keyboard type to report (default 0)",
        [&](const std::string& v) { cfg.keyboardType = int(ParseNum("--keyboard-type", v, 0, 255)); }, "N");
    p.flag("--power-off", ses, "start with the managed server powered off", [&] { cfg.startPoweredOff = true; });
    p.value(
        "--boot-step-ms", ses, "time per step of the boot and shutdown screens (default 400; 0 skips them)",
        [&](const std::string& v) { cfg.bootStepMs = int(ParseNum("--boot-step-ms", v, 0, 60000)); }, "N");
    p.value(
        "--ui-lang", ses, "initial screen UI language values (default 0,0)",
        [&](const std::string& v) {
            auto l = Split(v, ',');
            if (l.size() != 2) throw UsageError("--ui-lang: expected A,B");
            cfg.uiLang[0] = uint32_t(ParseNum("--ui-lang", l[0], 0, 0xFFFFFFFFL));
            cfg.uiLang[1] = uint32_t(ParseNum("--ui-lang", l[1], 0, 0xFFFFFFFFL));
        },
        "A,B");

    const char* vid = "Video";
    p.value(
        "--encoding", vid, "video encoder (see below; default ast2100, else hermon)",
        [&](const std::string& v) { cfg.encoding = v; }, "NAME");
    {
        auto kvs = std::make_shared<std::vector<std::string>>();
        CLI::Option* o = app.add_option("--enc-opt", *kvs, "encoder option, repeatable")
                             ->group(vid)
                             ->type_name("KEY=VALUE")
                             ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                             ->allow_extra_args(false);  // one KEY=VALUE per --enc-opt
        p.valued.push_back({o, [kvs, &cfg](const std::string&) {
                                for (const std::string& kv : *kvs) {
                                    auto eq = kv.find('=');
                                    if (eq == std::string::npos || eq == 0)
                                        throw UsageError("--enc-opt: expected KEY=VALUE");
                                    cfg.encoderOptions[kv.substr(0, eq)] = kv.substr(eq + 1);
                                }
                            }});
    }
    p.value(
        "--size", vid, "screen size(s) (default 1024x768)",
        [&](const std::string& v) {
            cfg.sizes.clear();
            for (auto& sz : Split(v, ',')) cfg.sizes.push_back(ParseSize(sz));
            if (cfg.sizes.empty()) throw UsageError("--size: expected WIDTHxHEIGHT");
        },
        "WxH[,WxH...]");
    p.value(
        "--size-cycle", vid, "switch to the next size every N updates; SIGUSR1 also switches to the next size",
        [&](const std::string& v) { cfg.sizeCycle = int(ParseNum("--size-cycle", v, 0, 1 << 30)); }, "N");
    p.value(
        "--close-after", vid, "close each connection after sending N updates",
        [&](const std::string& v) { cfg.closeAfter = int(ParseNum("--close-after", v, 0, 1 << 30)); }, "N");
    p.value(
        "--close-connections", vid, "--close-after(-keys) closes only the first K connections (0: all, the default)",
        [&](const std::string& v) { cfg.closeConnections = int(ParseNum("--close-connections", v, 0, 1 << 30)); }, "K");
    p.value(
        "--close-after-keys", vid, "close each connection after N key messages (--close-connections applies too)",
        [&](const std::string& v) { cfg.closeAfterKeys = int(ParseNum("--close-after-keys", v, 0, 1 << 30)); }, "N");
    p.value(
        "--animate", vid,
        "frame: something moves in every update (default);\n"
        "clock: only the clock moves; none: static screen",
        [&](const std::string& m) {
            cfg.animate = m == "frame"   ? Animate::Frame
                          : m == "clock" ? Animate::Clock
                          : m == "none"  ? Animate::None
                                         : throw UsageError("--animate: frame, clock or none");
            cfg.animateGiven = true;
        },
        "MODE");
    p.value(
        "--image", vid, "show a binary PPM (P6) image instead of the desktop (static unless --animate is given)",
        [&](const std::string& v) { cfg.imageFile = v; }, "FILE");
    p.value(
        "--scene", vid,
        "desktop (default): boot text, then the desktop; setup: firmware whose\n"
        "boot screen offers set-up (Delete key) for --setup-prompt-ms, a set-up\n"
        "menu (arrows, Enter, F10 saves and reboots, Esc), then a login prompt",
        [&](const std::string& v) {
            cfg.setupScene = v == "setup"     ? true
                             : v == "desktop" ? false
                                              : throw UsageError("--scene: desktop or setup");
        },
        "NAME");
    p.value(
        "--setup-prompt-ms", vid, "how long the set-up scene's boot screen offers set-up (default 5000)",
        [&](const std::string& v) { cfg.setupPromptMs = int(ParseNum("--setup-prompt-ms", v, 0, 3600000)); }, "MS");
    p.value(
        "--precompute", vid,
        "pre-encode a cycle of N desktop frames of the first size and serve\n"
        "only those (for benchmarks; no power states)",
        [&](const std::string& v) { cfg.precompute = int(ParseNum("--precompute", v, 0, 10000)); }, "N");
    p.flag("--full-motion", vid,
           "with --precompute: every update is a whole frame, so every block\n"
           "changes (full-motion video for benchmarks)",
           [&] { cfg.fullMotion = true; });
    p.value(
        "--precompute-content", vid,
        "scene (default): the desktop; photo or desktop: the encoders'\n"
        "photo-like or desktop-like test image, a new variant in every frame\n"
        "of the cycle",
        [&](const std::string& k) {
            cfg.precomputeContent = k == "scene"   ? -1
                                    : k == "photo" ? 0
                                    : k == "desktop"
                                        ? 1
                                        : throw UsageError("--precompute-content: scene, photo or desktop");
        },
        "K");
    p.value(
        "--overlay", vid, "overlay mode word of the update headers (default 0)",
        [&](const std::string& v) { cfg.overlay = uint32_t(ParseNum("--overlay", v, 0, 0xFFFFFFFFL)); }, "N");
    p.flag("--cursor", vid, "send cursor position and pattern messages", [&] { cfg.cursor = true; });
    p.flag("--no-pointer-in-video", vid,
           "in overlay mode 0, do not draw the pointer into the frames (drawn,\n"
           "as a real BMC's video shows it, once the viewer has sent a pointer event)",
           [&] { cfg.pointerInVideo = false; });
    p.value(
        "--cursor-type", vid,
        "mask: opaque, transparent and inverting pixels (default);\n"
        "alpha: pixels with 4-bit opacity (implies --cursor)",
        [&](const std::string& t) {
            cfg.cursorType = t == "mask" ? 0 : t == "alpha" ? 1 : throw UsageError("--cursor-type: mask or alpha");
            cfg.cursor = true;
        },
        "TYPE");
    p.flag("--log-updates", vid, "log every update request (default: only changes)", [&] { cfg.logUpdates = true; });
    p.value(
        "--dump", vid, "write every frame sent as DIR/conn-C-frame-N.ppm",
        [&](const std::string& v) { cfg.dumpDir = v; }, "DIR");
    p.value(
        "--hostile", vid, "replace the Nth update (default 1st) by a broken message (modes below)",
        [&](const std::string& value) {
            std::string m = value;
            auto at = m.find('@');
            if (at != std::string::npos) {
                cfg.hostileAt = int(ParseNum("--hostile", m.substr(at + 1), 1, 1 << 30));
                m = m.substr(0, at);
            }
            cfg.hostile = Hostile::None;
            for (auto& e : kHostile)
                if (m == e.name) cfg.hostile = e.mode;
            if (cfg.hostile == Hostile::None) throw UsageError("--hostile: unknown mode \"" + m + "\" (see --help)");
        },
        "MODE[@N]");

    // CLI11 would read "--cursor=0" as "no cursor" and "--cursor=x" as an error of its own.
    for (int i = 1; i < argc; i++)
        for (const std::string& f : p.flags)
            if (std::string(argv[i]).rfind(f + "=", 0) == 0) throw UsageError(f + ": takes no value");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ExtrasError& e) {
        // Arguments nobody takes: the first one is named, as before.
        for (int i = 1; i < argc; i++)
            if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") help = true;
        if (!help) {
            std::vector<std::string> extra = app.remaining();
            throw UsageError("unknown option \"" + (extra.empty() ? std::string(e.what()) : extra.front()) +
                             "\" (see --help)");
        }
    } catch (const CLI::ParseError& e) {
        bool asked = false;
        for (int i = 1; i < argc; i++)
            if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") asked = true;
        if (!asked) throw UsageError(e.what());
        help = true;
    }
    if (help) {
        printf("%s", app.help().c_str());
        fflush(stdout);
        return false;
    }
    if (list) {
        for (auto& e : EncoderList()) printf("%s\t%s\n", e.first.c_str(), e.second.c_str());
        fflush(stdout);
        return false;
    }
    for (auto& v : p.valued)
        if (v.first->count() > 0) v.second("");

    if (!passwordFile.empty()) {
        cfg.password = ReadPasswordFile(passwordFile);
    } else if (const char* env = getenv("BMCSIM_PASSWORD")) {
        cfg.password = env;
    } else {
        throw UsageError(
            "no password set: put it in the environment variable BMCSIM_PASSWORD or "
            "in a file named by --password-file");
    }
    if (cfg.password.empty() || cfg.password.size() > 24) throw UsageError("the password must be 1 to 24 bytes");
    if (cfg.fullMotion && cfg.precompute == 0) throw UsageError("--full-motion needs --precompute");
    if (cfg.precompute > 0 && !cfg.imageFile.empty())
        throw UsageError("--precompute serves the generated desktop; it cannot be combined with --image");
    if (cfg.precomputeContent >= 0 && cfg.precompute == 0) throw UsageError("--precompute-content needs --precompute");
    if (!cfg.imageFile.empty() && !cfg.animateGiven) cfg.animate = Animate::None;
    ReadEventKey(cfg);
    return true;
}

}  // namespace bmcsim
