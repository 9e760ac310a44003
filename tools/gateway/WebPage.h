#pragma once
#include <string>

#include "Listener.h"

namespace gateway {

// What the gateway adds to noVNC's page: its power buttons confirmed before they act (a
// script of the gateway's own, loaded by vnc.html) and the package.json noVNC asks for on
// every load. False for every other path.
bool ServePageExtras(const std::string& webRoot, const std::string& path, HttpResponse& out);

// The script vnc.html loads from the gateway.
extern const char* const kPowerConfirmScript;
constexpr const char* kPowerConfirmPath = "/corvane/power-confirm.js";

}  // namespace gateway
