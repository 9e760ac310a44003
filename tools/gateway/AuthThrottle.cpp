#include "AuthThrottle.h"

#include <algorithm>

namespace gateway {

namespace {
constexpr size_t kMaxAddresses = 4096;  // a flood of addresses cannot grow the table forever
}

AuthThrottle::Entry& AuthThrottle::entryLocked(const std::string& addr) {
    if (entries_.size() >= kMaxAddresses && entries_.count(addr) == 0) {
        // Forget the idle address whose last attempt is oldest.
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->second.inflight == 0 && (oldest == entries_.end() || it->second.last < oldest->second.last))
                oldest = it;
        if (oldest != entries_.end()) entries_.erase(oldest);
    }
    return entries_[addr];
}

void AuthThrottle::failed(const std::string& addr, Clock::time_point now) {
    std::lock_guard<std::mutex> g(mu_);
    Entry& e = entryLocked(addr);
    e.failures++;
    e.last = now;
}

void AuthThrottle::succeeded(const std::string& addr) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = entries_.find(addr);
    if (it == entries_.end()) return;
    if (it->second.inflight > 0) {
        it->second.failures = 0;
    } else {
        entries_.erase(it);
    }
}

std::chrono::milliseconds AuthThrottle::delayLocked(const std::string& addr, Clock::time_point now) const {
    auto it = entries_.find(addr);
    if (it == entries_.end()) return std::chrono::milliseconds(0);
    // Attempts under way count once the address has failed: a batch of challenges answered
    // together after a failure counts as issued, while clean clients may open several.
    int charged = it->second.failures == 0 ? 0 : it->second.failures + it->second.inflight;
    if (charged <= kFreeFailures) return std::chrono::milliseconds(0);
    int extra = std::min(charged - kFreeFailures - 1, 5);
    auto wait = std::chrono::milliseconds(std::min(2000 << extra, 60000));
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - it->second.last);
    return since >= wait ? std::chrono::milliseconds(0) : wait - since;
}

std::chrono::milliseconds AuthThrottle::delay(const std::string& addr, Clock::time_point now) const {
    std::lock_guard<std::mutex> g(mu_);
    return delayLocked(addr, now);
}

std::chrono::milliseconds AuthThrottle::nameWait(const std::string& addr, const std::string& account,
                                                 Clock::time_point now) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = accounts_.find(account);
    if (it == accounts_.end()) return std::chrono::milliseconds(0);
    auto& f = it->second.failures;
    while (!f.empty() && now - f.front() >= kAccountWindow) f.pop_front();
    auto good = good_.find(addr);
    bool known = good != good_.end() && now - good->second < kKnownFor;
    if (known || int(f.size()) < kAccountFailures) return std::chrono::milliseconds(0);
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::duration_cast<std::chrono::milliseconds>(f.front() + kAccountWindow - now));
}

void AuthThrottle::nameResult(const std::string& account, bool wrong, Clock::time_point now) {
    std::lock_guard<std::mutex> g(mu_);
    if (wrong) accounts_[account].failures.push_back(now);
}

size_t AuthThrottle::accounts() const {
    std::lock_guard<std::mutex> g(mu_);
    return accounts_.size();
}

std::chrono::milliseconds AuthThrottle::begin(const std::string& addr, const std::string& account,
                                              Clock::time_point now) {
    std::lock_guard<std::mutex> g(mu_);
    auto wait = delayLocked(addr, now);
    // Names are the client's to choose (a person's log-in): the ones whose failures have
    // aged out go, so that new names cost no memory for good.
    if (accounts_.size() > kSweepAccounts) {
        for (auto it = accounts_.begin(); it != accounts_.end();) {
            auto& f = it->second.failures;
            while (!f.empty() && now - f.front() >= kAccountWindow) f.pop_front();
            it = f.empty() && it->second.inflight == 0 ? accounts_.erase(it) : std::next(it);
        }
    }
    Account& a = accounts_[account];
    while (!a.failures.empty() && now - a.failures.front() >= kAccountWindow) a.failures.pop_front();
    auto good = good_.find(addr);
    bool known = good != good_.end() && now - good->second < kKnownFor;
    if (!known && !a.failures.empty() && int(a.failures.size()) + a.inflight >= kAccountFailures) {
        auto free = a.failures.empty() ? std::chrono::milliseconds(1000)
                                       : std::chrono::duration_cast<std::chrono::milliseconds>(a.failures.front() +
                                                                                               kAccountWindow - now);
        wait = std::max(wait, std::max(free, std::chrono::milliseconds(1)));
    }
    if (wait.count() > 0) {
        if (a.failures.empty() && a.inflight == 0) accounts_.erase(account);
        return wait;
    }
    Entry& e = entryLocked(addr);
    e.inflight++;
    e.last = now;
    a.inflight++;
    return std::chrono::milliseconds(0);
}

void AuthThrottle::end(const std::string& addr, const std::string& account, Outcome o, Clock::time_point now) {
    std::lock_guard<std::mutex> g(mu_);
    Account& a = accounts_[account];
    a.inflight = std::max(0, a.inflight - 1);
    if (o == Outcome::Wrong) a.failures.push_back(now);
    if (a.failures.empty() && a.inflight == 0) accounts_.erase(account);
    if (o == Outcome::Right) {
        if (good_.size() >= kMaxAddresses && good_.count(addr) == 0) good_.erase(good_.begin());
        good_[addr] = now;
    }
    auto it = entries_.find(addr);
    if (it == entries_.end()) return;
    Entry& e = it->second;
    e.inflight = std::max(0, e.inflight - 1);
    if (o == Outcome::Wrong) {
        e.failures++;
        e.last = now;
    } else if (o == Outcome::Right) {
        e.failures = 0;
    }
    if (e.failures == 0 && e.inflight == 0) entries_.erase(it);
}

}  // namespace gateway
