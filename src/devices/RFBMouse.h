#pragma once
#include "RMCryto.h"
#include "RMMouse.h"

// Mouse of the RFB dialect: pointer events (plain or encrypted), mode, sync, reset,
// hot plug and the BMC's mouse information.
class RFBMouse : public RMMouse {
public:
    PTerInfo_t pterInfo;
    RMCryto* cryto;

    explicit RFBMouse(RMProtocol* p);
    ~RFBMouse() override;
    bool MouseAction(MouseInfo_t m) override;
    bool MouseSync() override;
    bool MouseReset() override;
    bool MouseUpdateInfo() override;
    PTerInfo_t MouseGetPT() override;
    bool MouseSetPT(PTerInfo_t p) override;
    bool ProcMouseInfo() override;
    bool MouseHotPlug() override;

    bool SendMouse(MouseInfo_t m);
};
