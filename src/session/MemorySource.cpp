#include "MemorySource.h"

#include <cstring>

#include "protocol/ErrMsg.h"

namespace corvane {

int MemorySource::read(unsigned char* buf, int len) {
    if (len <= 0) return 0;
    if (pos_ >= size_) throw ErrMsg(-1, "Read: end of data\n");
    size_t n = size_ - pos_;
    if (n > size_t(len)) n = size_t(len);
    std::memcpy(buf, data_ + pos_, n);
    pos_ += n;
    return int(n);
}

}  // namespace corvane
