#pragma once
#include <cstdint>
#include <string>

namespace corvane {

// Code page 437 (the PC's text-mode character set) to Unicode; code 0 is a blank cell.
extern const uint16_t kCp437ToUnicode[256];

void AppendUtf8(std::string& out, uint32_t codePoint);

}  // namespace corvane
