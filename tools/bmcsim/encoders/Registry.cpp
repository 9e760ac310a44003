/*
 * Keeps one table of encoders, which registrar objects fill during static initialisation, and
 * finds, lists and creates encoders by name. The options map goes unchanged to the stored factory,
 * which can read it with the two option helpers at the end.
 */
#include <stdexcept>

#include "VideoEncoder.h"

namespace bmcsim {
namespace {
struct Entry {
    std::string name, help;
    EncoderFactory make;
};
// A function-local static is built on first use, so registrars in other source files can add
// entries whatever the order of static initialisation.
std::vector<Entry>& entries() {
    static std::vector<Entry> e;
    return e;
}
}  // namespace

EncoderRegistrar::EncoderRegistrar(const char* name, const char* help, EncoderFactory f) {
    entries().push_back({name, help, f});
}

std::unique_ptr<VideoEncoder> CreateEncoder(const std::string& name, const EncoderOptions& opts) {
    for (auto& e : entries())
        if (e.name == name) return e.make(opts);
    return nullptr;
}

std::vector<std::pair<std::string, std::string>> EncoderList() {
    std::vector<std::pair<std::string, std::string>> r;
    for (auto& e : entries()) r.emplace_back(e.name, e.help);
    return r;
}

int OptInt(const EncoderOptions& o, const std::string& key, int def) {
    auto it = o.find(key);
    if (it == o.end()) return def;
    size_t used = 0;
    int v = 0;
    try {
        v = std::stoi(it->second, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    // stoi stops at the first bad character: "12x" gives used 2 against a size of 3 and is
    // rejected. Base 0 also accepts 0x10 as 16.
    if (used == 0 || used != it->second.size())
        throw std::invalid_argument("option " + key + ": not a number: " + it->second);
    return v;
}

std::string OptStr(const EncoderOptions& o, const std::string& key, const std::string& def) {
    auto it = o.find(key);
    return it == o.end() ? def : it->second;
}

}  // namespace bmcsim
