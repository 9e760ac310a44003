#pragma once
#include <jni.h>

#include <atomic>
#include <cstddef>
#include <cstdio>

#include "SessionState.h"
#include "devices/KeyRecords.h"
#include "devices/RMDesktop.h"
#include "protocol/RMConnection.h"
#include "video/ScreenRecords.h"

// Process-wide state of the one console session, shared by every native.
//
// Threads: the frame-loop natives run on one Java thread; input and control natives on
// any thread. `desktop` and `connection` are atomics so that natives on other threads can
// pin them with SessionGuard while `destory` waits for them to leave.

extern jfieldID connInfoIpFid, connInfoPortFid, userInfoUserNameFid, userInfoPasswordFid;

extern JavaVM* jvm;
extern jobject remoteVideo;
extern jmethodID changeResolutionMid, errorHandlerMid, genEventMid, privilegeCtrlMid, setViewerConfigMid,
    addClipBoundsMid, getScreenUILangMid, getQuickCursorMid, setNormalStartMid;
extern jobject frameObj;
extern unsigned char* frameBuffer;
extern size_t frameBufferSize;
extern jobject cursorObj;
extern unsigned char* cursorBuffer;
extern size_t cursorBufferSize;
extern KeyTypeInfo_t keytype;

// Frame-loop state: written by the frame-loop thread (flag also by refresh/changeScreenInfo
// inside the Java monitor of frameObj).
extern ScreenReqInfo_t scinfo;
extern std::atomic<int> flag;
extern int fullupdate;
extern std::atomic<int> sync_flag;
extern std::atomic<int> count;
extern std::atomic<int> platVer;

// Recording and playback state.
extern std::atomic<int> startCapture;
extern std::atomic<FILE*> captureFile;
extern char captureName[64];
extern std::atomic<FILE*> sourceFile;
extern char sourceName[64];
extern std::atomic<int> screenSource;
extern std::atomic<int> playbackStatus;
extern std::atomic<int> isReplayRecord;

// Prints the error line of a native in the library's format and flushes.
void PrintNativeError(const char* where, int code, const char* text);
