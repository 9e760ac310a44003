#pragma once
#include "protocol/RMProtocol.h"
#include "video/ScreenRecords.h"

// Screen role. The base owns the storage of screenInfo.blocks (kMaxUpdateBlocks entries).
class RMScreen : public ScreenMessages {
public:
    RMProtocol* protocol;
    ScreenInfo_t screenInfo;

    explicit RMScreen(RMProtocol* p);
    ~RMScreen() override;
    bool ScreenDecode() override { return true; }
    bool ScreenCursorPosProc() override { return true; }
    void GetScreenUILang() override {}
    virtual bool SetPowerOnOff(unsigned char) { return true; }
    virtual bool ScreenUpdate(ScreenReqInfo_t) { return true; }
    virtual bool ScreenCalibration() { return true; }
    virtual bool ScreenSetPosition(ScreenPos_t) { return true; }
    virtual bool ScreenSetInfo(ScreenInfo_t) { return true; }
    virtual ScreenInfo_t ScreenGetInfo() { return ScreenInfo_t{}; }
    virtual void ScreenSetFrameBuff(unsigned char*, unsigned char*) {}
    virtual unsigned char* ScreenGetFreame() { return nullptr; }
    virtual unsigned char* GeFrontGround() { return nullptr; }

private:
    // Copying is barred because two objects would hold the same block array and both would delete
    // it.
    RMScreen(const RMScreen&) = delete;
    RMScreen& operator=(const RMScreen&) = delete;
};
