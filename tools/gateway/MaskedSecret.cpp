/*
 * Keeps a secret as two halves, the masked bytes and the mask, and joins them only in a Scratch,
 * which use() builds and destroys around its callback. RandomBytes supplies the masks and Wipe
 * overwrites buffers.
 */
#include "MaskedSecret.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace gateway {

namespace {

void Wipe(void* p, size_t n) {
    // explicit_bzero, because a plain memset just before a free may be optimised away.
    if (n > 0) explicit_bzero(p, n);
}

void RandomBytes(uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            std::abort();  // no mask is no secret kept: never go on without one
        }
        // getrandom may give fewer bytes than asked for; the loop fetches the rest.
        p += got;
        n -= size_t(got);
    }
}

}  // namespace

// "abc" takes 6 bytes: 0 to 2 masked, 3 to 5 their mask.
MaskedSecret::MaskedSecret(std::string& plain) : bytes_(plain.size() * 2) {
    size_t n = plain.size();
    RandomBytes(bytes_.data() + n, n);
    for (size_t i = 0; i < n; i++) bytes_[i] = uint8_t(plain[i]) ^ bytes_[n + i];
    Wipe(&plain[0], n);
    plain.clear();
}

MaskedSecret& MaskedSecret::operator=(const MaskedSecret& o) {
    if (this != &o) {
        // Wiped first, as the assignment may free the old buffer. Without the self check this
        // would destroy the source.
        wipe();
        bytes_ = o.bytes_;
    }
    return *this;
}

MaskedSecret& MaskedSecret::operator=(MaskedSecret&& o) noexcept {
    if (this != &o) {
        wipe();
        bytes_ = std::move(o.bytes_);
        o.bytes_.clear();
    }
    return *this;
}

void MaskedSecret::wipe() {
    Wipe(bytes_.data(), bytes_.size());
    bytes_.clear();
}

// Sized once, so the string never reallocates and leaves a copy behind.
MaskedSecret::Scratch::Scratch(const MaskedSecret& m) : text(m.size(), '\0') {
    size_t n = m.size();
    for (size_t i = 0; i < n; i++) text[i] = char(m.bytes_[i] ^ m.bytes_[n + i]);
}

MaskedSecret::Scratch::~Scratch() { Wipe(&text[0], text.size()); }

std::vector<MaskedSecret> MaskAll(std::vector<std::string>& plain) {
    std::vector<MaskedSecret> out;
    out.reserve(plain.size());
    for (auto& p : plain) out.emplace_back(p);
    return out;
}

}  // namespace gateway
