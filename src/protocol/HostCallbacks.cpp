/*
 * Forwards calls from the core to functions the host has installed, and skips those left null. The
 * table is read without a lock, so it must be filled before other threads call in.
 * storeViewerConfig calls nobody and only updates the two globals.
 */
#include "HostCallbacks.h"

#include <cstring>

HostCallbacks g_hostCallbacks;

int32_t g_session_id = -1;
unsigned char g_config[4] = {0, 0, 0, 0};

void addClipBounds(int x, int y, int w, int h) {
    if (g_hostCallbacks.addClipBounds) g_hostCallbacks.addClipBounds(x, y, w, h);
}

void getQuickCursor() {
    if (g_hostCallbacks.getQuickCursor) g_hostCallbacks.getQuickCursor();
}

void getScreenUILangConfig(int a, int b) {
    if (g_hostCallbacks.getScreenUILangConfig) g_hostCallbacks.getScreenUILangConfig(a, b);
}

void privilegeControl(int kind, int value, const unsigned char* data) {
    if (g_hostCallbacks.privilegeControl) g_hostCallbacks.privilegeControl(kind, value, data);
}

void SetThreadNormaleStart(int v) {
    if (g_hostCallbacks.SetThreadNormaleStart) g_hostCallbacks.SetThreadNormaleStart(v);
}

void storeViewerConfig(int sessionId, const char* config) {
    g_session_id = sessionId;
    // Kept as a string of at most 4 bytes: a zero byte ends it and zeroes the rest.
    bool ended = config == nullptr;
    for (int i = 0; i < 4; i++) {
        // Once ended is set, config is not read again, so a null or short string is fine: "ab" is
        // stored as 'a', 'b', 0, 0.
        if (!ended && config[i] == '\0') ended = true;
        g_config[i] = ended ? 0 : (unsigned char)config[i];
    }
}
