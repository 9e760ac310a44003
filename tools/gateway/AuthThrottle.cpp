/*
 * Keeps a failure count and last failure time per address under one mutex and turns them into a
 * remaining wait. The wait is only computed here, so the caller must hold the connection back. The
 * count outlives an expired wait, and the next failure continues the doubling.
 */
#include "AuthThrottle.h"

#include <algorithm>

namespace gateway {

namespace {
constexpr size_t kMaxAddresses = 4096;  // a flood of addresses cannot grow the table forever
}

void AuthThrottle::failed(const std::string& addr, Clock::time_point now) {
    std::lock_guard<std::mutex> g(mu_);
    if (entries_.size() >= kMaxAddresses && entries_.count(addr) == 0) {
        // Forget the address whose last failure is oldest.
        auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                       [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
        entries_.erase(oldest);
    }
    Entry& e = entries_[addr];
    e.failures++;
    e.last = now;
}

void AuthThrottle::succeeded(const std::string& addr) {
    std::lock_guard<std::mutex> g(mu_);
    entries_.erase(addr);
}

std::chrono::milliseconds AuthThrottle::delay(const std::string& addr, Clock::time_point now) const {
    std::lock_guard<std::mutex> g(mu_);
    auto it = entries_.find(addr);
    if (it == entries_.end() || it->second.failures <= kFreeFailures) return std::chrono::milliseconds(0);
    // The shift is capped at 5, which keeps it from overflowing: 3 failures give 2000 ms, 7 give
    // 32000, and 8 or more give 64000, cut to 60000.
    int extra = std::min(it->second.failures - kFreeFailures - 1, 5);
    auto wait = std::chrono::milliseconds(std::min(2000 << extra, 60000));
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - it->second.last);
    return since >= wait ? std::chrono::milliseconds(0) : wait - since;
}

}  // namespace gateway
