#pragma once
#include "RMProtocol.h"

// The RFB dialect: handshake steps, login, dispatcher and control messages.
class RFBProtocol : public RMProtocol {
public:
    RFBProtocol();
    ~RFBProtocol() override;

    bool InitHandShake(RMConnInfo_t info) override;
    bool Authenticate(Userinfo_t user) override;
    int ProtocolHandler() override;
    bool ProcAlive(bool flag) override;
    bool ProcSetScreenUI(int a, int b) override;
    int ProcGetScreenUI() override;
    bool ProcQos(int a, int b, int c) override;

    // Connect, version and security on the stream already set (InitHandShake makes one).
    bool HandShake();
    bool ProcVersion();
    bool ProcSecurity();
    bool ProcClientInit();
    bool ProcServerInit();
};
