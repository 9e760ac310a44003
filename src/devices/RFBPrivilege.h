#pragma once
#include "RMCryto.h"
#include "protocol/WireMessages.h"
#include "RMPrivilege.h"

// Privilege traffic between the BMC and the viewer, and the viewer configuration of the
// server initialisation.
class RFBPrivilege : public RMPrivilege {
public:
    unsigned int kind = 0;
    unsigned int value = 0;
    unsigned char data[wire::kPrivilegeReportData] = {};
    RMCryto* cryto;

    explicit RFBPrivilege(RMProtocol* p);
    ~RFBPrivilege() override;
    bool ProcPrivilegeInfo() override;
    bool ExePrivilegeCtrl() override;
    bool SendKickRequest(int kind, unsigned char* bytes) override;
    bool ViewerConfig(int sessionId, unsigned char* config) override;
};
