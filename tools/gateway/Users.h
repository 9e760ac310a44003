#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace gateway {

// What a person may do: watch only; also type, point and paste; also power the server.
enum class Role { View = 0, Operate = 1, Power = 2 };
const char* RoleName(Role r);
bool ParseRole(const std::string& s, Role& out);

// Someone admitted, by the log-in page's cookie, a VNC user name or the rack's header.
struct Person {
    std::string name;
    Role role = Role::View;
    std::string session;    // the cookie session's id (its hash), empty for VNC log-ins
    bool viaFront = false;  // admitted by a rack front's header (its session is the front's)
};

struct UserEntry {
    std::string name;
    Role role = Role::View;
    std::string hash;  // yescrypt ($y$) or bcrypt ($2b$/$2y$), from crypt_gensalt
};

// The users file: "NAME:ROLE:HASH" per line, '#' comments and blank lines ignored. A name is
// 1 to 64 of [A-Za-z0-9._@-]. False with the line's number and what is wrong.
bool ParseUsers(const std::string& text, std::vector<UserEntry>& out, std::string& error);
bool UserNameOk(const std::string& name);
// Whether a stored hash is of a scheme we accept at a cost we accept ("" when it is).
std::string HashProblem(const std::string& hash);
// A new hash of password (yescrypt, the library's default cost); empty on failure.
std::string HashPassword(const std::string& password);
// Reads a password: from /dev/tty without echo, asked twice, when standard input is a
// terminal; else the first line of standard input (a pipe). False with a reason.
bool ReadNewPassword(std::string& out, std::string& error);

// The accounts of --users, re-read on SIGHUP. Thread-safe.
class Users {
public:
    // Reads the file; refused when it is not a regular file, or when anyone but its owner
    // (this user or root) can change it or the directory it is in.
    bool load(const std::string& path, std::string& error);
    // Replaces the accounts (the tests, and load()).
    void set(std::vector<UserEntry> entries);
    // Re-reads the file of load(); on error the old accounts stay. `lost` gets the people
    // removed (role -1) or whose role went down (their new role), whose sessions must end.
    bool reload(std::vector<std::pair<std::string, int>>& lost, std::string& error);
    // The role of name when password is right. The same work is done for an unknown name.
    bool check(const std::string& name, const std::string& password, Role& role) const;
    // The current role of name; false when there is no such person.
    bool roleOf(const std::string& name, Role& role) const;
    size_t size() const;
    bool empty() const { return size() == 0; }

private:
    mutable std::mutex mu_;
    std::string path_;
    std::map<std::string, UserEntry> users_;
};

// Whether a file holding accounts may be trusted; "" when it may, else why not.
std::string UsersFileProblem(const std::string& path);

}  // namespace gateway
