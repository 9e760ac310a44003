#include "WebPage.h"

namespace gateway {

bool ServePageExtras(const std::string& webRoot, const std::string& path, HttpResponse& out) {
    if (path == kPowerConfirmPath) {
        out.status = 200;
        out.contentType = "text/javascript";
        out.body = kPowerConfirmScript;
        return true;
    }
    if (path == "/vnc.html") {
        if (!ServeFile(webRoot, path, out)) return false;
        // A classic script, not a module: it must be listening before noVNC's module runs.
        std::string tag = std::string("<script src=\"") + (kPowerConfirmPath + 1) + "\"></script>\n";
        auto at = out.body.find("</head>");
        if (at == std::string::npos) at = out.body.find("<body");
        if (at == std::string::npos) at = 0;
        out.body.insert(at, tag);
        return true;
    }
    if (path == "/package.json") {
        // Debian's noVNC has none; without an answer the page logs a 404 on every load.
        if (ServeFile(webRoot, path, out)) return true;
        out.status = 200;
        out.contentType = "application/json";
        out.body = "{\"name\":\"corvane-gateway\",\"version\":\"" CORVANE_VERSION "\"}\n";
        return true;
    }
    return false;
}

}  // namespace gateway
