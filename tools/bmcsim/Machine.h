#pragma once
#include <cstdint>
#include <mutex>

namespace bmcsim {

// The managed server behind the BMC: its power state, shared by every connection.
class Machine {
public:
    enum class Phase { Off, Booting, Running, ShuttingDown };
    static constexpr int kBootSteps = 8;
    static constexpr int kShutdownSteps = 4;

    struct View {
        Phase phase;
        int step;   // boot or shutdown step shown
        int power;  // reported power status: 1 on, 0 off
    };

    Machine(bool poweredOff, int stepMs, int64_t nowMs);

    // Power action of message 26: 1 on, 0 off, 2 reset, 3 soft off. Returns a short
    // description of what happened, for the log.
    const char* action(int code, int64_t nowMs);
    View at(int64_t nowMs);

private:
    void settle(int64_t nowMs);

    std::mutex mu_;
    Phase phase_;
    int64_t since_;
    int stepMs_;
};

int64_t NowMs();

}  // namespace bmcsim
