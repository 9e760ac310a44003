#include "WebPage.h"

#include <cstring>

namespace gateway {

struct WebFile {
    const char* name;
    const char* text;
};
extern const WebFile kWebFiles[];
extern const int kWebFileCount;

namespace {

const char* Embedded(const std::string& name) {
    for (int i = 0; i < kWebFileCount; i++)
        if (name == kWebFiles[i].name) return kWebFiles[i].text;
    return nullptr;
}

bool EndsWith(const std::string& s, const char* end) {
    size_t n = std::strlen(end);
    return s.size() >= n && s.compare(s.size() - n, n, end) == 0;
}

}  // namespace

bool ServePageExtras(const std::string& webRoot, const std::string& path, HttpResponse& out) {
    // The page at the top (its relative URLs then reach noVNC's core/ beside it); scripts and
    // style under /corvane/, where no file of noVNC's is.
    const char* text = nullptr;
    if (path == std::string("/") + kConsolePage)
        text = Embedded(kConsolePage);
    else if (path.rfind("/corvane/", 0) == 0 && !EndsWith(path, ".html"))
        text = Embedded(path.substr(9));
    if (text != nullptr) {
        out.status = 200;
        out.contentType = EndsWith(path, ".html")  ? "text/html; charset=utf-8"
                          : EndsWith(path, ".css") ? "text/css"
                                                   : "text/javascript";
        out.body = text;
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

namespace gateway {

const char* WebFileText(const char* name) { return Embedded(name); }

}  // namespace gateway
