#pragma once
#include <string>

#include "Listener.h"

namespace gateway {

// The gateway's own files, compiled in from web/: its console page (/console.html, its
// scripts and style under /corvane/, on noVNC's core library from the web root), and what
// it adds to noVNC's own page: vnc.html loads power-confirm.js, which confirms every power
// button, and package.json, which noVNC asks for on every load. False for every other path.
bool ServePageExtras(const std::string& webRoot, const std::string& path, HttpResponse& out);

// A file of web/ compiled in, by its name (recordings.html, ...); null when there is none.
const char* WebFileText(const char* name);
constexpr const char* kPowerConfirmPath = "/corvane/power-confirm.js";
constexpr const char* kConsolePage = "console.html";

}  // namespace gateway
