// What a browser or an administrator hands the gateway's accounts: the users file, the
// log-in form and its cookie, the redirect target, the rack front's person header, a
// request head with a body, and names that end up in the audit trail.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Audit.h"
#include "Gateway.h"
#include "Listener.h"
#include "Login.h"
#include "Users.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 5) {
    case 0: {
        std::vector<gateway::UserEntry> users;
        std::string error;
        if (gateway::ParseUsers(text, users, error))
            for (const auto& u : users)
                if (!gateway::UserNameOk(u.name) || !gateway::HashProblem(u.hash).empty()) __builtin_trap();
        break;
    }
    case 1: {
        std::map<std::string, std::string> form;
        gateway::ParseForm(text, form);
        for (const auto& v : gateway::CookieValues(text, gateway::kSessionCookie))
            if (v.find(';') != std::string::npos) __builtin_trap();
        std::string next = gateway::SafeNext(text);
        if (next[0] != '/' || next.find("//") == 0 || next.find('\n') != std::string::npos) __builtin_trap();
        break;
    }
    case 2: {
        gateway::Person who;
        gateway::ParsePersonHeader(text, "0123456789abcdef", who);
        break;
    }
    case 3: {
        gateway::HttpRequest req;
        auto end = text.find("\r\n\r\n");
        if (end != std::string::npos && gateway::ParseHttpRequest(text.substr(0, end + 2), req)) {
            gateway::HttpResponse resp;
            if (gateway::BodyWanted(req, resp) &&
                (req.contentLength <= 0 || req.contentLength > long(gateway::kMaxBody)))
                __builtin_trap();
        }
        break;
    }
    case 4: {
        std::string line = gateway::AuditLine("T", "login", text, text, text, {{"reason", text.c_str()}});
        if (line.find('\n') != std::string::npos || line.front() != '{' || line.back() != '}') __builtin_trap();
        break;
    }
    }
    return 0;
}
