#pragma once
#include "protocol/RMProtocol.h"
#include "MouseRecords.h"

// Mouse role; defaults send nothing and report success.
class RMMouse : public MouseMessages {
public:
    // Not owned and possibly null, so an override must check it before sending.
    RMProtocol* protocol;

    explicit RMMouse(RMProtocol* p) : protocol(p) {}
    ~RMMouse() override {}
    virtual bool MouseAction(MouseInfo_t) { return true; }
    virtual bool MouseSync() { return true; }
    virtual bool MouseReset() { return true; }
    virtual bool MouseUpdateInfo() { return true; }
    virtual PTerInfo_t MouseGetPT() { return PTerInfo_t{}; }
    virtual bool MouseSetPT(PTerInfo_t) { return true; }
    bool ProcMouseInfo() override { return true; }
    virtual bool MouseHotPlug() { return true; }
};
