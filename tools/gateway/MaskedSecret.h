#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace gateway {

// A password kept XORed with a random mask of its own, so that the process's memory (and a
// core dump) never holds it whole. Its plain text exists only inside use(), in a scratch
// string wiped as use() returns.
class MaskedSecret {
public:
    MaskedSecret() = default;
    // Masks `plain` and wipes the caller's copy.
    explicit MaskedSecret(std::string& plain);
    MaskedSecret(const MaskedSecret&) = default;
    MaskedSecret(MaskedSecret&& o) noexcept : bytes_(std::move(o.bytes_)) { o.bytes_.clear(); }
    MaskedSecret& operator=(const MaskedSecret& o);
    MaskedSecret& operator=(MaskedSecret&& o) noexcept;
    ~MaskedSecret() { wipe(); }

    size_t size() const { return bytes_.size() / 2; }
    bool empty() const { return bytes_.empty(); }

    // f(const std::string& plain), its result returned; the plain copy is wiped after.
    template <class F>
    auto use(F&& f) const -> decltype(f(std::declval<const std::string&>())) {
        Scratch s(*this);
        return f(s.text);
    }

private:
    struct Scratch {
        explicit Scratch(const MaskedSecret& m);
        ~Scratch();
        std::string text;
    };
    void wipe();
    // The masked bytes, then the mask.
    std::vector<uint8_t> bytes_;
};

// Masks each of `plain` (wiping them).
std::vector<MaskedSecret> MaskAll(std::vector<std::string>& plain);

}  // namespace gateway
