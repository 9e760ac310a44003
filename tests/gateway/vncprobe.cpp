// A VNC client for the gateway's tests, on libvncclient: runs the steps given as arguments
// and prints what it sees. Exit status 0 when every step worked, 2 when authentication
// failed, 3 when it could not connect, 1 otherwise.
//
//   vncprobe HOST:PORT PASSWORD-FILE STEP...
//   frame:OUT.ppm        wait for a whole frame, write it
//   size:WxH             wait until the frame has that size (resolution change)
//   key:KEYSYM:DOWN      key event (keysym in hex)
//   qkey:CODE:KEYSYM:DOWN  QEMU extended key event (XT code and keysym in hex)
//   ptr:X:Y:MASK         pointer event
//   xvp:CODE             power request (2 shutdown, 3 reboot, 4 reset)
//   cursor:WxH           wait for a cursor shape of that size; prints its opaque pixels
//   nocursor             for a second no cursor shape with an opaque pixel arrives
//   paste:TEXT           client clipboard text
//   raw:HEX              bytes sent as they are (a malformed message)
//   pump:MS              handle server messages for MS milliseconds
//   match:REF.ppm:MEAN:PEAK  the frame equals REF within a mean and a peak channel difference
//   encodings:LIST       encodings to ask for (before the connection, e.g. "tight", "raw")
//   format:16            16-bit pixels (5 bits a colour) instead of 32 (before the connection)
//   quality:N            Tight JPEG quality 0..9 (before the connection; default 9)
//   waitfile:PATH        handle server messages until PATH exists (at most 30 s)
#include <rfb/rfbclient.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string g_password;
bool g_updated = false;

bool g_authFailed = false;
bool g_verbose = false;

__attribute__((format(printf, 1, 2))) void Log(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (std::strstr(line, "uthentication failed") || std::strstr(line, "password check failed") ||
        std::strstr(line, "too many"))
        g_authFailed = true;
    if (g_verbose) std::fputs(line, stderr);
}

int g_cursorW = 0, g_cursorH = 0, g_cursorOpaque = 0;

void CursorShape(rfbClient* c, int, int, int w, int h, int) {
    g_cursorW = w;
    g_cursorH = h;
    g_cursorOpaque = 0;
    for (int i = 0; c->rcMask != nullptr && i < w * h; i++) g_cursorOpaque += c->rcMask[i] != 0;
}

char* GetPassword(rfbClient*) { return strdup(g_password.c_str()); }

void Updated(rfbClient*, int, int, int, int) { g_updated = true; }

rfbBool Resize(rfbClient* c) {
    std::free(c->frameBuffer);
    c->frameBuffer = static_cast<uint8_t*>(std::calloc(size_t(c->width) * c->height, 4));
    c->updateRect.x = c->updateRect.y = 0;
    c->updateRect.w = c->width;
    c->updateRect.h = c->height;
    SendFramebufferUpdateRequest(c, 0, 0, c->width, c->height, FALSE);
    return c->frameBuffer != nullptr;
}

using Clock = std::chrono::steady_clock;

// Handles messages until done() or the time is up.
template <class Done>
bool Pump(rfbClient* c, int ms, Done done) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() >= end) return false;
        // Bytes libvncclient has already read into its buffer are not seen by select().
        int r = c->buffered > 0 ? 1 : WaitForMessage(c, 20000);
        if (r < 0) return false;
        if (r > 0 && !HandleRFBServerMessage(c)) return false;
    }
    return true;
}

// Colour k (red, green, blue) of pixel i, 0..255, in the client's pixel format.
int Channel(rfbClient* c, int i, int k) {
    const rfbPixelFormat& f = c->format;
    uint32_t v = 0;
    if (f.bitsPerPixel == 16)
        v = uint32_t(c->frameBuffer[2 * i]) | uint32_t(c->frameBuffer[2 * i + 1]) << 8;  // host order
    else
        std::memcpy(&v, c->frameBuffer + 4 * i, 4);
    int shift = k == 0 ? f.redShift : k == 1 ? f.greenShift : f.blueShift;
    int max = k == 0 ? f.redMax : k == 1 ? f.greenMax : f.blueMax;
    return int(((v >> shift) & uint32_t(max)) * 255 / uint32_t(max));
}

bool WritePpm(rfbClient* c, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << c->width << " " << c->height << "\n255\n";
    for (int i = 0; i < c->width * c->height; i++)
        for (int k = 0; k < 3; k++) out.put(char(Channel(c, i, k)));
    return bool(out);
}

bool ReadPpm(const std::string& path, int& w, int& h, std::vector<uint8_t>& rgb) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int max = 0;
    if (!(in >> magic >> w >> h >> max) || magic != "P6" || max != 255 || w <= 0 || h <= 0) return false;
    in.get();
    rgb.resize(size_t(w) * h * 3);
    return bool(in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size())));
}

bool Match(rfbClient* c, const std::string& path, double maxMean, int maxPeak) {
    int w = 0, h = 0;
    std::vector<uint8_t> ref;
    if (!ReadPpm(path, w, h, ref)) {
        std::printf("cannot read %s\n", path.c_str());
        return false;
    }
    if (w != c->width || h != c->height) {
        std::printf("size %dx%d, reference %dx%d\n", c->width, c->height, w, h);
        return false;
    }
    double sum = 0;
    int peak = 0;
    for (int i = 0; i < w * h; i++)
        for (int k = 0; k < 3; k++) {
            int d = std::abs(Channel(c, i, k) - int(ref[3 * i + k]));
            sum += d;
            if (d > peak) peak = d;
        }
    double mean = sum / (double(w) * h * 3);
    std::printf("difference mean=%.3f peak=%d\n", mean, peak);
    return mean <= maxMean && peak <= maxPeak;
}

}  // namespace

// VeNCrypt: VNCPROBE_USER names the user (the password is the password file's), VNCPROBE_CA
// the certificate the server's must be.
rfbCredential* Credential(rfbClient*, int type) {
    auto* c = static_cast<rfbCredential*>(std::calloc(1, sizeof(rfbCredential)));
    if (type == rfbCredentialTypeUser) {
        const char* u = std::getenv("VNCPROBE_USER");
        c->userCredential.username = strdup(u != nullptr ? u : "");
        c->userCredential.password = strdup(g_password.c_str());
    } else if (type == rfbCredentialTypeX509) {
        const char* ca = std::getenv("VNCPROBE_CA");
        c->x509Credential.x509CACertFile = ca != nullptr ? strdup(ca) : nullptr;
        c->x509Credential.x509CrlVerifyMode = rfbX509CrlVerifyNone;
    }
    return c;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: vncprobe HOST:PORT PASSWORD-FILE STEP...\n");
        return 1;
    }
    std::string addr = argv[1];
    std::ifstream pf(argv[2]);
    std::getline(pf, g_password);
    std::string encodings = "tight zrle hextile raw";
    bool sixteen = false;
    int quality = 9;
    for (int i = 3; i < argc; i++) {
        if (std::strncmp(argv[i], "encodings:", 10) == 0) encodings = argv[i] + 10;
        if (std::strcmp(argv[i], "format:16") == 0) sixteen = true;
        if (std::strncmp(argv[i], "quality:", 8) == 0) quality = std::atoi(argv[i] + 8);
    }

    g_verbose = std::getenv("VNCPROBE_VERBOSE") != nullptr;
    rfbClientLog = rfbClientErr = Log;
    rfbClient* c = sixteen ? rfbGetClient(5, 3, 2) : rfbGetClient(8, 3, 4);
    c->GetPassword = GetPassword;
    c->GetCredential = Credential;
    c->GotFrameBufferUpdate = Updated;
    c->MallocFrameBuffer = Resize;
    c->canHandleNewFBSize = TRUE;
    c->appData.useRemoteCursor = TRUE;
    c->GotCursorShape = CursorShape;
    c->appData.encodingsString = strdup(encodings.c_str());
    c->appData.compressLevel = 1;
    c->appData.qualityLevel = quality;
    auto colon = addr.rfind(':');
    c->serverHost = strdup(addr.substr(0, colon).c_str());
    c->serverPort = std::atoi(addr.substr(colon + 1).c_str());
    int cargc = 1;
    char name[] = "vncprobe";
    char* cargv[] = {name, nullptr};
    if (!rfbInitClient(c, &cargc, cargv)) {  // frees the client on failure
        std::printf(g_authFailed ? "authentication failed\n" : "connect failed\n");
        return g_authFailed ? 2 : 3;
    }
    std::printf("connected %dx%d\n", c->width, c->height);
    std::fflush(stdout);
    for (int i = 3; i < argc; i++) {
        std::string step = argv[i];
        auto arg = [&](int n) {
            size_t p = 0;
            for (int k = 0; k <= n; k++) {
                p = step.find(':', p);
                if (p == std::string::npos) return std::string();
                p++;
            }
            return step.substr(p, step.find(':', p) - p);
        };
        bool ok = true;
        if (step.rfind("frame:", 0) == 0) {
            // A whole frame: ask for all of it, then let the updates settle.
            SendFramebufferUpdateRequest(c, 0, 0, c->width, c->height, FALSE);
            g_updated = false;
            ok = Pump(c, 10000, [] { return g_updated; });
            Pump(c, 300, [] { return false; });
            ok = ok && WritePpm(c, arg(0));
        } else if (step.rfind("size:", 0) == 0) {
            std::string wh = arg(0);
            int w = std::atoi(wh.c_str()), h = std::atoi(wh.substr(wh.find('x') + 1).c_str());
            ok = Pump(c, 10000, [&] { return c->width == w && c->height == h; });
        } else if (step.rfind("key:", 0) == 0) {
            ok = SendKeyEvent(c, uint32_t(std::strtoul(arg(0).c_str(), nullptr, 16)), arg(1) == "1");
        } else if (step.rfind("qkey:", 0) == 0) {
            // libvncclient takes the server's list of supported messages as final, and
            // LibVNCServer writes that list without the key event its extension handles.
            c->supportedMessages.client2server[rfbQemuEvent / 8] |= uint8_t(1 << (rfbQemuEvent % 8));
            ok = SendExtendedKeyEvent(c, uint32_t(std::strtoul(arg(1).c_str(), nullptr, 16)),
                                      uint32_t(std::strtoul(arg(0).c_str(), nullptr, 16)), arg(2) == "1");
        } else if (step.rfind("ptr:", 0) == 0) {
            ok = SendPointerEvent(c, std::atoi(arg(0).c_str()), std::atoi(arg(1).c_str()), std::atoi(arg(2).c_str()));
        } else if (step.rfind("xvp:", 0) == 0) {
            ok = SendXvpMsg(c, 1, uint8_t(std::atoi(arg(0).c_str())));
        } else if (step.rfind("match:", 0) == 0) {
            ok = Match(c, arg(0), std::atof(arg(1).c_str()), std::atoi(arg(2).c_str()));
        } else if (step.rfind("cursor:", 0) == 0) {
            std::string wh = arg(0);
            int w = std::atoi(wh.c_str()), h = std::atoi(wh.substr(wh.find('x') + 1).c_str());
            ok = Pump(c, 10000, [&] { return g_cursorW == w && g_cursorH == h; });
            std::printf("cursor %dx%d, %d opaque pixels\n", g_cursorW, g_cursorH, g_cursorOpaque);
        } else if (step.rfind("paste:", 0) == 0) {
            std::string text = step.substr(6);
            ok = SendClientCutText(c, &text[0], int(text.size()));
        } else if (step == "nocursor") {
            Pump(c, 1000, [] { return g_cursorOpaque > 0; });
            ok = g_cursorOpaque == 0;
            std::printf("cursor %dx%d, %d opaque pixels\n", g_cursorW, g_cursorH, g_cursorOpaque);
        } else if (step.rfind("raw:", 0) == 0) {
            std::string hex = arg(0), bytes;
            for (size_t k = 0; k + 1 < hex.size(); k += 2) bytes += char(std::stoi(hex.substr(k, 2), nullptr, 16));
            ok = WriteToRFBServer(c, bytes.data(), unsigned(bytes.size()));
        } else if (step.rfind("waitfile:", 0) == 0) {
            std::string path = step.substr(9);
            ok = Pump(c, 30000, [&] { return access(path.c_str(), F_OK) == 0; });
        } else if (step.rfind("pump:", 0) == 0) {
            Pump(c, std::atoi(arg(0).c_str()), [] { return false; });
        }
        std::printf("%s %s\n", step.c_str(), ok ? "ok" : "FAILED");
        std::fflush(stdout);
        if (!ok) {
            rfbClientCleanup(c);
            return 1;
        }
    }
    rfbClientCleanup(c);
    return 0;
}
