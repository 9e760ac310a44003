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
    NtwStream* stream = nullptr;
    unsigned int recordFlags = 0;
    CaptureFile* captureFile = nullptr;
    unsigned int streamSource = 0;
    FILE* sourceFile = nullptr;
    unsigned char fwProtocol = 0;
    // The devices, each registered by its constructor, through what the dispatcher needs.
    MouseMessages* mouse = nullptr;
    KeyboardMessages* keyboard = nullptr;
    ScreenMessages* screen = nullptr;
    PrivilegeMessages* privilege = nullptr;
    // How far the latest handshake got (0 none, 1 connected, 2 version exchanged, 3 done),
    // so that a failure can be told apart; and whether a peer whose version text is not
    // the console's is refused before anything is sent to it.
    int handshakeStage = 0;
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
