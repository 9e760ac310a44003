#include "MemorySource.h"

#include <algorithm>
#include <cstring>

#include "base/ErrMsg.h"

namespace corvane {

int MemorySource::read(unsigned char* buf, int len) {
    if (len <= 0) return 0;
    if (pos_ >= size_) throw ErrMsg(-1, "Read: end of data\n");
    // A short count is normal: with 10 bytes left and len 16 this returns 10, and the next call
    // throws.
    size_t n = std::min(size_ - pos_, size_t(len));
    std::memcpy(buf, data_ + pos_, n);
    pos_ += n;
    return int(n);
}

size_t MemorySource::Peek(unsigned char* buf, size_t n) {
    n = std::min(n, size_ - pos_);
    std::memcpy(buf, data_ + pos_, n);
    return n;
}

FileSource::~FileSource() {
    if (file_ != nullptr) std::fclose(file_);
}

int FileSource::read(unsigned char* buf, int len) {
    if (len <= 0) return 0;
    size_t n = 0;
    // Peeked bytes must go out first to keep the order. They are not topped up from the file: 4
    // held and len 10 returns 4.
    if (!ahead_.empty()) {
        n = std::min(ahead_.size(), size_t(len));
        std::memcpy(buf, ahead_.data(), n);
        ahead_.erase(ahead_.begin(), ahead_.begin() + long(n));
    } else if (file_ != nullptr) {
        n = std::fread(buf, 1, size_t(len), file_);
    }
    // A null file or a read error that yields nothing ends here too.
    if (n == 0) throw ErrMsg(-1, "Read: end of data\n");
    pos_ += n;
    return int(n);
}

size_t FileSource::Peek(unsigned char* buf, size_t n) {
    // fread moves the file position, so what it takes is kept in ahead_ for read.
    while (ahead_.size() < n && file_ != nullptr) {
        unsigned char chunk[256];
        size_t want = std::min(sizeof chunk, n - ahead_.size());
        size_t got = std::fread(chunk, 1, want, file_);
        if (got == 0) break;
        ahead_.insert(ahead_.end(), chunk, chunk + got);
    }
    n = std::min(n, ahead_.size());
    std::memcpy(buf, ahead_.data(), n);
    return n;
}

}  // namespace corvane
