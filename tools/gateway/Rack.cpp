#include "Rack.h"

#include <cstdio>

namespace gateway {

bool ParseRack(const std::string&, std::vector<RackEntry>&, std::string& error) {
    error = "not yet";
    return false;
}

int RunRack(const Options&, const char*, const sigset_t&) {
    std::fprintf(stderr, "corvane-gateway: --rack is not available yet\n");
    return 1;
}

}  // namespace gateway
