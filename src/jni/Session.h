#pragma once
#include <jni.h>

#include "session/ConsoleSession.h"

// What the natives keep process-wide: the one console session, the Java objects and
// method ids it reports to, the field ids of the connection natives.
//
// Threads: the frame-loop natives run on one Java thread; input and control natives on
// any thread. The session pins its objects for every call and `destory` waits for them.

extern jfieldID connInfoIpFid, connInfoPortFid, userInfoUserNameFid, userInfoPasswordFid;

extern JavaVM* jvm;
extern jobject remoteVideo;
extern jmethodID changeResolutionMid, errorHandlerMid, genEventMid, privilegeCtrlMid, setViewerConfigMid,
    addClipBoundsMid, getScreenUILangMid, getQuickCursorMid, setNormalStartMid, addChangedRectMid;
extern jobject frameObj;
extern jobject cursorObj;

// The process-wide session every native drives.
corvane::ConsoleSession& TheSession();

// While a frame-loop native runs, the callbacks that belong to it (changeResolution,
// errorHandler) go to its own environment and receiver.
class FrameLoopCall {
public:
    FrameLoopCall(JNIEnv* env, jobject self);
    ~FrameLoopCall();
};

// Prints the error line of a native in the library's format and flushes.
void PrintNativeError(const char* where, int code, const char* text);
// The same for an Outcome that failed; returns the native's result (0 unless done).
jint NativeResult(const char* where, const corvane::Outcome& o);
