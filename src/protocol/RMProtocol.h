#pragma once
#include <cstdio>

#include "CaptureFile.h"
#include "ConnRecords.h"
#include "DeviceMessages.h"
#include "NtwStream.h"

// The protocol role: handshake, login, dispatcher and the protocol-level control messages.
// Defaults do nothing and report success.
class RMProtocol {
public:
    // recordFlags: kRecordUpdates copies each framebuffer update into captureFile.
    static constexpr unsigned int kRecordUpdates = 1;
    // streamSource: where the next message is read from.
    static constexpr unsigned int kSourceNetwork = 0;
    static constexpr unsigned int kSourcePlayback = 1;  // sourceFile
    // What ProtocolHandler returns for a framebuffer update (any other message: its type).
    static constexpr int kUpdateDecoded = 0;
    static constexpr int kUpdateNotDecoded = -1;

    NtwStream* stream = nullptr;
    unsigned int recordFlags = 0;
    CaptureFile* captureFile = nullptr;
    unsigned int streamSource = kSourceNetwork;
    FILE* sourceFile = nullptr;
    unsigned char fwProtocol = 0;
    // The devices, each registered by its constructor, through what the dispatcher needs.
    MouseMessages* mouse = nullptr;
    KeyboardMessages* keyboard = nullptr;
    ScreenMessages* screen = nullptr;
    PrivilegeMessages* privilege = nullptr;
    // How far the latest handshake got, so that a failure can be told apart; and whether a
    // peer whose version text is not the console's is refused before anything is sent to it.
    static constexpr int kStageNone = 0;
    static constexpr int kStageConnected = 1;
    static constexpr int kStageVersion = 2;  // version text exchanged
    static constexpr int kStageDone = 3;
    int handshakeStage = kStageNone;
    bool consoleBannerOnly = false;
    // The server's own text with its latest refusal (no security types, login refused), as
    // received and zero-terminated; empty when it sent none.
    char refusal[64] = {};

    virtual ~RMProtocol() {}
    virtual bool InitHandShake(RMConnInfo_t) { return true; }
    virtual bool Authenticate(Userinfo_t) { return true; }
    virtual int ProtocolHandler() { return 0; }
    virtual bool ProcAlive(bool) { return true; }
    virtual bool ProcSetScreenUI(int, int) { return true; }
    virtual int ProcGetScreenUI() { return 0; }
    virtual bool ProcQos(int, int, int) { return true; }
    virtual void SetFWProtocol(unsigned char v) { fwProtocol = v; }
};
