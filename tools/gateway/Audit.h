#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gateway {

// The audit trail: one JSON object per line, appended whole to the file of --audit (0600,
// never through a symlink, cut by size into FILE.1 ... FILE.N) and sent to syslog
// (authpriv). A gateway in a rack hands its lines to the front through a pipe, and the
// front writes them. Only Audit() writes the trail; it is safe from any thread.
//
// Events: "login", "login-failed", "logout", "console-open", "console-close", "role",
// "power" (with "action" and "result"), "typed" (with "chars": the length, never the text),
// "clipboard" (with "chars"), "bmc-lost", "bmc-back", "session-ended" (with "reason").
struct AuditField {
    AuditField(const char* k, const std::string& v) : key(k), text(v) {}
    AuditField(const char* k, const char* v) : key(k), text(v) {}
    AuditField(const char* k, long long v) : key(k), number(v), isNumber(true) {}
    AuditField(const char* k, int v) : key(k), number(v), isNumber(true) {}
    AuditField(const char* k, size_t v) : key(k), number(static_cast<long long>(v)), isNumber(true) {}
    std::string key, text;
    long long number = 0;
    bool isNumber = false;
};

// person and address may be empty (unknown); console empty means this gateway's own
// (AuditSetConsole).
void Audit(const std::string& event, const std::string& person, const std::string& address,
           const std::vector<AuditField>& extra = {}, const std::string& console = "");

// Opens FILE for the trail; false with a reason (a symlink, not a regular file, another
// owner). rotateBytes 0: never cut. keep: how many cut files stay.
bool AuditOpen(const std::string& path, uint64_t rotateBytes, int keep, std::string& error);
// The console name events carry by default.
void AuditSetConsole(const std::string& name);
std::string AuditConsole();
// A rack's child: lines go to this descriptor (the front reads them) instead of a file.
void AuditToFd(int fd);
// The rack's front: a pipe whose read end a thread of the trail reads; returns the write
// end for the children (not close-on-exec), or -1.
int AuditChildPipe();
// Syslog off (tests on a machine without a journal to fill).
void AuditSyslog(bool on);

// The last n events of a console (all consoles for ""), oldest first, as a JSON array.
std::string AuditRecent(const std::string& console, size_t n);

// One event as its JSON line (without the line end); exposed for the tests.
std::string AuditLine(const std::string& time, const std::string& event, const std::string& person,
                      const std::string& address, const std::string& console, const std::vector<AuditField>& extra);
// A JSON string literal of s: control characters escaped, bytes that are not UTF-8 as
// U+FFFD, so a hostile name cannot break the line.
std::string JsonString(const std::string& s);

}  // namespace gateway
