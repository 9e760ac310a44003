#pragma once

// The decoders' fast paths are chosen at run time by CPU feature. CORVANE_SIMD_FORCENONE=1
// in the environment forces the plain paths instead (read once per process), to compare
// or debug them on a machine that has the instructions.
namespace cpupaths {

constexpr const char* kForceNone = "CORVANE_SIMD_FORCENONE";

// Whether a value of the variable forces the plain paths: "1" does; unset, empty or any
// other value does not.
bool ForcesPlain(const char* value);

// Whether the environment forced the plain paths for this process.
bool PlainForced();

}  // namespace cpupaths
