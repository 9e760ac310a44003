#pragma once
#include <string>
#include <vector>

namespace gateway {

// Named BMCs as the console tools read them: ~/.config/corvane/hosts (or
// $XDG_CONFIG_HOME/corvane/hosts), "Host PATTERN..." blocks of HostName, Port, User and
// PasswordFile in the shape of ssh_config; the first value found for a name wins.
class Profiles {
public:
    struct Profile {
        std::string hostName, user, passwordFile;
        int port = 0;  // 0: not set
        bool found = false;
    };

    static std::string DefaultPath();
    // A missing file is an empty set; false with a reason when the file is unreadable,
    // writable by others, or malformed.
    bool load(const std::string& path, std::string& error);
    bool parse(const std::string& text, const std::string& source, std::string& error);
    Profile find(const std::string& name) const;

private:
    struct Block {
        std::vector<std::string> patterns;
        Profile values;
    };
    std::vector<Block> blocks_;
};

// ssh-style pattern: '*' any run, '?' one character; letters in either case.
bool GlobMatch(const char* pattern, const char* text);

}  // namespace gateway
