/*
 * Runs the client side of an RFB-style console session over one owned NtwStream. Control goes from
 * InitHandShake through version and security exchange to Authenticate, which also completes
 * initialisation; after that, each ProtocolHandler call takes one server message and passes its
 * body to the screen, keyboard, mouse or privilege device. The steps share one unbuffered stream,
 * so each must consume exactly its own bytes or the next one starts in the wrong place. Refusal
 * text from either the security step or the login ends up in the same buffer.
 */
#include "RFBProtocol.h"

#include <cstring>
#include <initializer_list>

#include "HostCallbacks.h"
#include "TcpSocket.h"
#include "WireMessages.h"

namespace {

// "RFB xxx.yyy\n"
bool IsConsoleVersion(const unsigned char* v) {
    // The checks are positional: in "RFB 003.008\n" the dot is at index 7, the newline at 11, and
    // the six remaining places must be digits.
    if (std::memcmp(v, "RFB ", 4) != 0 || v[7] != '.' || v[11] != '\n') return false;
    for (int i : {4, 5, 6, 8, 9, 10})
        if (v[i] < '0' || v[i] > '9') return false;
    return true;
}

}  // namespace

RFBProtocol::RFBProtocol() {}

RFBProtocol::~RFBProtocol() { delete stream; }

// Each call replaces the stream, so pointers to the previous one become invalid. A host of 51
// bytes passes; 52 bytes without a zero do not.
bool RFBProtocol::InitHandShake(RMConnInfo_t info) {
    // A host text that fills the whole field has no terminator: refuse it unread.
    if (::strnlen(info.ip, sizeof info.ip) >= sizeof info.ip) return false;
    delete stream;
    stream = new NtwStream(info.ip, info.port);
    return HandShake();
}

// handshakeStage keeps the last step completed, also when a read throws, so after a failure it
// tells an unreachable host (kStageNone) from a wrong banner (kStageConnected) or a failed
// security step (kStageVersion).
bool RFBProtocol::HandShake() {
    handshakeStage = kStageNone;
    if (stream == nullptr || !stream->Connect()) return false;
    handshakeStage = kStageConnected;
    if (!ProcVersion()) return false;
    handshakeStage = kStageVersion;
    if (!ProcSecurity()) return false;
    handshakeStage = kStageDone;
    return true;
}

// The server's own version is echoed back, so whatever it announces is accepted; without
// consoleBannerOnly even 12 arbitrary bytes are.
bool RFBProtocol::ProcVersion() {
    unsigned char version[12];
    std::memset(version, 0, sizeof version);
    stream->StreamRead(version, sizeof version);
    if (consoleBannerOnly && !IsConsoleVersion(version)) return false;
    stream->StreamWriteStart();
    stream->StreamWrite(version, sizeof version);
    stream->StreamWriteFlush();
    return true;
}

bool RFBProtocol::ProcSecurity() {
    unsigned char n = stream->StreamRead8();
    // An empty list is the server refusing the connection; its reason follows, and a server
    // that closes instead is refused all the same.
    if (n == 0) {
        // Zeroed first and filled to at most one byte less than its size, so the text stays
        // terminated even when the read breaks off.
        std::memset(refusal, 0, sizeof refusal);
        try {
            unsigned int len = stream->StreamRead32();
            stream->StreamRead(reinterpret_cast<unsigned char*>(refusal),
                               len < sizeof refusal ? len : sizeof refusal - 1);
        } catch (...) {
        }
        return false;
    }
    // The count came from one byte, so 255 entries always suffice.
    unsigned char types[255];
    std::memset(types, 0, sizeof types);
    stream->StreamRead(types, n);
    stream->StreamWriteStart();
    // Picks the last type offered: for a list of 3 entries, types[2] is sent back.
    stream->StreamWrite8(types[n - 1]);
    stream->StreamWriteFlush();
    return true;
}

// Returns false only when the server refuses; a broken connection leaves as an exception. user is
// a copy, so wiping it does not touch the caller's password, and the reason reaches the outside
// only through refusal.
bool RFBProtocol::Authenticate(Userinfo_t user) {
    bool ok = false;
    try {
        stream->StreamReadSkip(wire::kChallengeBytes);  // not used by this dialect
        stream->StreamWriteStart();
        stream->StreamWrite(reinterpret_cast<unsigned char*>(user.userName), sizeof user.userName);
        stream->StreamWrite(reinterpret_cast<unsigned char*>(user.passwd), sizeof user.passwd);
        stream->StreamWriteFlush();
        // The message stays in the write buffer until a longer one overwrites it.
        explicit_bzero(stream->writeBuf, sizeof stream->writeBuf);
        explicit_bzero(user.passwd, sizeof user.passwd);
        unsigned int status = stream->StreamRead32();
        if (status == 0) {
            ProcClientInit();
            ProcServerInit();
            ok = true;
        } else {
            unsigned int len = stream->StreamRead32();
            // A reason of 100 bytes gives keep = 64, and the other 36 are skipped below so that
            // the stream stays aligned.
            unsigned int keep = len < sizeof user.reason ? len : unsigned(sizeof user.reason);
            stream->StreamRead(reinterpret_cast<unsigned char*>(user.reason), keep);
            std::memset(refusal, 0, sizeof refusal);
            std::memcpy(refusal, user.reason, keep < sizeof refusal ? keep : sizeof refusal - 1);
            stream->StreamReadSkip(len - keep);
        }
    } catch (...) {
        explicit_bzero(stream->writeBuf, sizeof stream->writeBuf);
        explicit_bzero(user.passwd, sizeof user.passwd);
        throw;
    }
    return ok;
}

bool RFBProtocol::ProcClientInit() {
    stream->StreamWriteStart();
    stream->StreamWrite8(0);
    stream->StreamWriteFlush();
    return true;
}

bool RFBProtocol::ProcServerInit() {
    // Geometry and pixel format (20 bytes) are learnt from the updates instead.
    stream->StreamReadSkip(2 + 2 + 1 + 1 + 1 + 1 + 2 + 2 + 2 + 1 + 1 + 1 + 3);
    unsigned int nameLen = stream->StreamRead32();
    stream->StreamReadSkip(nameLen);
    stream->StreamReadSkip(4);
    int sessionId = int(stream->StreamRead32());
    unsigned char config[4] = {0, 0, 0, 0};
    stream->StreamRead(config, sizeof config);

    // The desktop does not exist yet: the values go straight to the host's store.
    storeViewerConfig(sessionId, reinterpret_cast<const char*>(config));
    // Cleared at each login: a privilege device must be set again before a kPrivilegeReport is
    // dispatched, since that case calls through the pointer unchecked.
    privilege = nullptr;
    return true;
}

// Blocks for one message and returns its type, except that framebuffer updates return
// kUpdateDecoded or kUpdateNotDecoded. An exception from a read passes through to the caller.
int RFBProtocol::ProtocolHandler() {
    // Null for any other kind of socket, which then gets neither playback nor recording.
    TcpSocket* sock = dynamic_cast<TcpSocket*>(stream->streamSocket);
    if (sock != nullptr) {
        if (streamSource == kSourceNetwork) {
            sock->playback = 0;
        } else if (streamSource == kSourcePlayback) {
            sock->sourceFile = sourceFile;
            sock->playback = 1;
        }
    }

    unsigned char type = stream->StreamRead8();
    // Nothing past the type byte is consumed here, so the body of such a message is still in the
    // stream.
    if (type > wire::kLastServerType) return type;

    switch (type) {
    case wire::kFramebufferUpdate: {
        bool record = (recordFlags & kRecordUpdates) != 0 && sock != nullptr && captureFile != nullptr;
        if (record) {
            // The type byte was read before recording is switched on, so BeginRecord puts it into
            // the record itself.
            captureFile->BeginRecord();
            sock->captureFile = captureFile;
            sock->recording = 1;
        }
        bool decoded;
        try {
            decoded = screen->ScreenDecode();
        } catch (...) {
            if (record) {
                // An update cut short never reaches the file.
                captureFile->DropRecord();
                sock->captureFile = nullptr;
                sock->recording = 0;
            }
            throw;
        }
        if (record) {
            sock->captureFile = nullptr;
            sock->recording = 0;
            // Written whole now that the screen has read all of it.
            if (!captureFile->Failed() && !captureFile->EndRecord()) {
                std::printf("fwrite Error");
                std::fflush(stdout);
            }
            // Needed when EndRecord was skipped after an earlier failure, as the record would
            // otherwise stay open.
            captureFile->DropRecord();
        }
        return decoded ? kUpdateDecoded : kUpdateNotDecoded;
    }
    case wire::kCursorShape: screen->ScreenCursorPosProc(); return type;
    // The payload byte is discarded and no answer is sent from here; ProcAlive does that
    // separately.
    case wire::kKeepAlive: stream->StreamRead8(); return type;
    case wire::kKeyboardInfo:
        // One message carries both parts, keyboard first, so this order must match the wire.
        keyboard->ProcKeyboardInfo();
        mouse->ProcMouseInfo();
        return type;
    case wire::kMouseInfo: mouse->ProcMouseInfo(); return type;
    case wire::kPrivilegeReport: privilege->ProcPrivilegeInfo(); return type;
    case wire::kLanguageReport: screen->GetScreenUILang(); return type;
    default: return type;
    }
}

bool RFBProtocol::ProcAlive(bool flag) {
    stream->StreamWriteStart();
    stream->StreamWrite8(wire::kKeepAliveAnswer);
    stream->StreamWrite8(flag ? 1 : 0);
    stream->StreamWriteFlush();
    return true;
}

bool RFBProtocol::ProcQos(int a, int b, int c) {
    stream->StreamWriteStart();
    stream->StreamWrite8(wire::kQos);
    stream->StreamWrite32(unsigned(a));
    stream->StreamWrite32(unsigned(b));
    stream->StreamWrite32(unsigned(c));
    stream->StreamWriteFlush();
    return true;
}

bool RFBProtocol::ProcSetScreenUI(int a, int b) {
    stream->StreamWriteStart();
    stream->StreamWrite8(wire::kLanguageSet);
    stream->StreamWrite32(unsigned(a));
    stream->StreamWrite32(unsigned(b));
    stream->StreamWriteFlush();
    return true;
}

// Sends the type byte alone and does not wait; a language report is read later by ProtocolHandler.
// Unlike the other senders, it passes on the result of the flush.
int RFBProtocol::ProcGetScreenUI() {
    stream->StreamWriteStart();
    stream->StreamWrite8(wire::kLanguageRequest);
    return stream->StreamWriteFlush();
}
