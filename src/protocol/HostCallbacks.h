#pragma once
#include <cstdint>

// The calls from the core into the host (the Java boundary). The JNI library installs
// functions that reach the viewer; tests install their own. With nothing installed the
// calls do nothing, except that storeViewerConfig always keeps its values here.
struct HostCallbacks {
    void (*addClipBounds)(int x, int y, int w, int h) = nullptr;
    void (*getQuickCursor)() = nullptr;
    void (*getScreenUILangConfig)(int a, int b) = nullptr;
    void (*privilegeControl)(int kind, int value, const unsigned char* data256) = nullptr;
    void (*SetThreadNormaleStart)(int v) = nullptr;
};

// Installed table; written once by the host before a session starts.
extern HostCallbacks g_hostCallbacks;

// Session identifier and viewer configuration of the latest server initialisation.
extern int32_t g_session_id;
extern unsigned char g_config[4];

void addClipBounds(int x, int y, int w, int h);
void getQuickCursor();
void getScreenUILangConfig(int a, int b);
void privilegeControl(int kind, int value, const unsigned char* data);
void SetThreadNormaleStart(int v);
void storeViewerConfig(int sessionId, const char* config);
