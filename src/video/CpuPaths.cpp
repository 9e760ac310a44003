/*
 * Turns an environment variable into a cached yes or no.
 */
#include "CpuPaths.h"

#include <cstdlib>
#include <cstring>

namespace cpupaths {

bool ForcesPlain(const char* value) { return value != nullptr && std::strcmp(value, "1") == 0; }

bool PlainForced() {
    // Concurrent first callers share one initialisation; later environment changes go unseen.
    static const bool forced = ForcesPlain(std::getenv(kForceNone));
    return forced;
}

}  // namespace cpupaths
