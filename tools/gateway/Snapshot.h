#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace gateway {

// JPEG of w x h RGB rows; empty on failure.
std::string EncodeJpeg(const std::vector<uint8_t>& rgb, int w, int h, int quality);

}  // namespace gateway
