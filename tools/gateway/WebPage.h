#pragma once
#include <string>

#include "Listener.h"

namespace gateway {

// What the gateway adds to noVNC's page: its power buttons confirmed before they act (a
// script of the gateway's own, loaded by vnc.html) and the package.json noVNC asks for on
// every load. False for every other path.
bool ServePageExtras(const std::string& webRoot, const std::string& path, HttpResponse& out);

// The recordings of this console and the playback page (recordings.html, playback.html).
extern const char* const kRecordingsPage;
extern const char* const kPlaybackPage;
extern const char* const kRecordingsScript;  // corvane/recordings.js
extern const char* const kPlaybackScript;    // corvane/playback.js

// The script vnc.html loads from the gateway.
extern const char* const kPowerConfirmScript;
constexpr const char* kPowerConfirmPath = "/corvane/power-confirm.js";

}  // namespace gateway
