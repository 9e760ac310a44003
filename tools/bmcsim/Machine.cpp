#include "Machine.h"

#include <chrono>

namespace bmcsim {

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

Machine::Machine(bool poweredOff, int stepMs, int64_t nowMs)
    : phase_(poweredOff ? Phase::Off : Phase::Booting), since_(nowMs), stepMs_(stepMs) {}

// The caller must hold mu_. Skipping this call would make a server whose shutdown has run out
// still refuse a power on.
void Machine::settle(int64_t nowMs) {
    int64_t elapsed = nowMs - since_;
    // With 400 ms steps a boot ends after 8 * 400 = 3200 ms; with 0 ms steps it ends at the next
    // call.
    if (phase_ == Phase::Booting && elapsed >= int64_t(kBootSteps) * stepMs_) phase_ = Phase::Running;
    if (phase_ == Phase::ShuttingDown && elapsed >= int64_t(kShutdownSteps) * stepMs_) phase_ = Phase::Off;
}

const char* Machine::action(int code, int64_t nowMs) {
    std::lock_guard<std::mutex> g(mu_);
    settle(nowMs);
    switch (code) {
    case 1:
        if (phase_ != Phase::Off) return "power on: already on";
        phase_ = Phase::Booting;
        since_ = nowMs;
        return "power on: booting";
    case 0:
        if (phase_ == Phase::Off) return "power off: already off";
        phase_ = Phase::Off;
        since_ = nowMs;
        return "power off: off";
    case 2:
        if (phase_ == Phase::Off) return "reset: ignored, powered off";
        phase_ = Phase::Booting;
        since_ = nowMs;
        return "reset: booting";
    case 3:
        if (phase_ == Phase::Off) return "soft off: already off";
        if (phase_ == Phase::ShuttingDown) return "soft off: already shutting down";
        phase_ = Phase::ShuttingDown;
        since_ = nowMs;
        return "soft off: shutting down";
    default: return "unknown power action: ignored";
    }
}

Machine::View Machine::at(int64_t nowMs) {
    std::lock_guard<std::mutex> g(mu_);
    settle(nowMs);
    View v{phase_, 0, phase_ == Phase::Off ? 0 : 1};
    // With 400 ms steps, 1300 ms into a boot gives step 3. The test on stepMs_ rules out a
    // division by zero.
    if (stepMs_ > 0 && (phase_ == Phase::Booting || phase_ == Phase::ShuttingDown))
        v.step = int((nowMs - since_) / stepMs_);
    return v;
}

}  // namespace bmcsim
