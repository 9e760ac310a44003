#pragma once
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "encoders/VideoEncoder.h"

namespace bmcsim {

// Malformed command lines and settings; main prints the text and exits with status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How the scene changes between updates.
enum class Animate { Frame, Clock, None };

// A deliberately broken message for robustness tests of the client.
enum class Hostile {
    None,
    HugeLength,       // update announcing a 2 GiB payload, then the connection closes
    Oversize,         // update with a 7 MiB payload of noise, sent in full
    Truncated,        // update cut short inside the payload, then close
    Garbage,          // update whose payload is random bytes
    NegativeLength,   // update with payload length -5 and no payload
    HugeScreen,       // update header announcing 4096 x 4096 over a normal payload
    OneByOne,         // update header of 1 x 1
    UnknownEncoding,  // update with encoding 12345
    HugeCursor,       // cursor message of 1000 x 1000 with its pattern
    UnknownType,      // a message type the dialect does not have
    HugeName,         // server initialisation announcing a 4 GiB desktop name, then close
};

struct Config {
    std::string address = "127.0.0.1";
    int port = 5900;
    int maxConnections = 0;  // 0: serve forever

    std::string user = "admin";
    std::string password;  // from BMCSIM_PASSWORD or --password-file only

    std::string versionText = "RFB 003.008\n";
    std::vector<uint8_t> securityTypes{16};
    std::string desktopName = "corvane-sim";
    std::string refusalText = "Invalid user name or password";
    bool fixedSessionId = false;
    uint32_t sessionId = 1;
    std::array<uint8_t, 4> viewerConfig{0, 0, 0, 0};

    int keepAliveSec = 10;  // 0: none
    bool privilege = true;
    bool singleSession = false;  // a second viewer gets 1x1 updates instead

    // Input: what the simulator asks for.
    bool announceInfo = false;  // send message 53 right after login
    int eventEncrypt = 0;
    int mouseMode = 1;
    int keyboardType = 0;
    bool haveEventKey = false;
    std::array<uint8_t, 16> eventKey{}, eventIv{};

    // Machine.
    bool startPoweredOff = false;
    int bootStepMs = 400;
    uint32_t uiLang[2]{0, 0};

    // Video.
    std::string encoding;  // empty: default choice
    EncoderOptions encoderOptions;
    std::vector<std::pair<int, int>> sizes{{1024, 768}};
    int sizeCycle = 0;         // switch to the next size every N updates (0: never)
    int closeAfter = 0;        // close each connection after N updates (0: never)
    int closeConnections = 0;  // closeAfter applies to the first K connections (0: all)
    int closeAfterKeys = 0;    // close each connection after N key messages (0: never)
    Animate animate = Animate::Frame;
    bool animateGiven = false;
    std::string imageFile;
    bool setupScene = false;  // --scene setup: the firmware with a set-up utility
    int setupPromptMs = 5000;
    int precompute = 0;
    bool fullMotion = false;     // with precompute: every update redraws every block
    int precomputeContent = -1;  // -1 the desktop scene; 0 photo-like, 1 desktop-like test image
    uint32_t overlay = 0;
    bool cursor = false;
    bool pointerInVideo = true;  // overlay mode 0: the pointer is drawn into the frames
    uint32_t cursorType = 0;     // 0 mask cursor, 1 alpha cursor
    bool logUpdates = false;
    std::string dumpDir;

    Hostile hostile = Hostile::None;
    int hostileAt = 1;
};

// Parses argv and the environment; throws UsageError. Returns false when --help or
// --list-encoders was handled and the program should exit with status 0.
bool ParseCommandLine(int argc, char** argv, Config& cfg);

const char* HostileName(Hostile h);

}  // namespace bmcsim
