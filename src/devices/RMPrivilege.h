#pragma once
#include "protocol/RMProtocol.h"

// Privilege role; defaults send nothing and report success.
class RMPrivilege : public PrivilegeMessages {
public:
    RMProtocol* protocol;

    explicit RMPrivilege(RMProtocol* p) : protocol(p) {}
    ~RMPrivilege() override {}
    bool ProcPrivilegeInfo() override { return true; }
    virtual bool ExePrivilegeCtrl() { return true; }
    virtual bool SendKickRequest(int, unsigned char*) { return true; }
    virtual bool ViewerConfig(int, unsigned char*) { return true; }
};
