#pragma once
#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace gateway {

// Failed VNC authentications per client address. From the third failure on, the next
// connection from that address waits before it is served: 2 s, doubling per further
// failure, at most 60 s. A success clears the address.
class AuthThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFreeFailures = 2;

    void failed(const std::string& addr, Clock::time_point now = Clock::now());
    void succeeded(const std::string& addr);
    // How long a new connection from addr waits now.
    std::chrono::milliseconds delay(const std::string& addr, Clock::time_point now = Clock::now()) const;

private:
    struct Entry {
        int failures = 0;
        Clock::time_point last;
    };
    mutable std::mutex mu_;
    std::map<std::string, Entry> entries_;
};

}  // namespace gateway
