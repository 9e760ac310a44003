#pragma once
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace gateway {

// Guesses at a password, for every way in (VNC, the browser's page, the rack's index).
// Per client address: two failures are free; from the third on, the next attempt waits 2 s,
// doubling per further failure, at most 60 s; a success clears the address. Once an
// address has failed, its attempts count from the moment they start (the challenge sent),
// so answers held back and sent together count as they were issued. Per account in all
// addresses: at most kAccountFailures failures (with the attempts under way) a minute, so
// rotating addresses buys no more guesses; an address that logged in within kKnownFor is
// spared that limit, so an attack on the account locks out no known user. A waiting
// attempt is refused with the wait, never held.
class AuthThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFreeFailures = 2;
    static constexpr int kAccountFailures = 30;
    static constexpr std::chrono::seconds kAccountWindow{60};
    static constexpr std::chrono::hours kKnownFor{24};
    static constexpr size_t kSweepAccounts = 1000;  // more accounts than this: the stale go

    enum class Outcome { Abandoned, Wrong, Right };

    // 0 to go on (the attempt is counted until end()); else how long the client must wait.
    std::chrono::milliseconds begin(const std::string& addr, const std::string& account,
                                    Clock::time_point now = Clock::now());
    void end(const std::string& addr, const std::string& account, Outcome o, Clock::time_point now = Clock::now());

    void failed(const std::string& addr, Clock::time_point now = Clock::now());
    void succeeded(const std::string& addr);
    // A name given inside an attempt already counted for its address (VeNCrypt's user
    // name): 0 when the name may be tried now, else the wait; nameResult records the check.
    std::chrono::milliseconds nameWait(const std::string& addr, const std::string& account,
                                       Clock::time_point now = Clock::now());
    void nameResult(const std::string& account, bool wrong, Clock::time_point now = Clock::now());
    // Accounts with failures in the window or attempts under way.
    size_t accounts() const;
    // How long a new attempt from addr waits now.
    std::chrono::milliseconds delay(const std::string& addr, Clock::time_point now = Clock::now()) const;

private:
    struct Entry {
        int failures = 0;
        int inflight = 0;
        Clock::time_point last;
    };
    struct Account {
        std::deque<Clock::time_point> failures;  // within the window
        int inflight = 0;
    };
    std::chrono::milliseconds delayLocked(const std::string& addr, Clock::time_point now) const;
    Entry& entryLocked(const std::string& addr);
    mutable std::mutex mu_;
    std::map<std::string, Entry> entries_;
    std::map<std::string, Account> accounts_;
    std::map<std::string, Clock::time_point> good_;  // last log-in per address
};

}  // namespace gateway
