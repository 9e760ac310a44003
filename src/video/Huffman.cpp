#include "Huffman.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

const int kMaxNodes = 511;
const int kWideBits = 11;

struct Node {
    int16_t symbol;  // -1 for an inner node
    int16_t child[2];
};

// MSB-first bit reader that never passes the end of its block.
class BitReader {
public:
    BitReader(const unsigned char* p, unsigned int size) : p_(p), bits_(uint64_t(size) * 8) {}
    // Returns 0 or 1, or -1 past the end.
    int bit() {
        if (pos_ >= bits_) return -1;
        int b = (p_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
        pos_++;
        return b;
    }
    uint64_t position() const { return pos_; }
    int byte() {
        if (pos_ + 8 > bits_) return -1;
        unsigned int k = pos_ & 7;
        const unsigned char* q = p_ + (pos_ >> 3);
        unsigned int v = k == 0 ? q[0] : ((unsigned(q[0]) << k) | (q[1] >> (8 - k))) & 0xFF;
        pos_ += 8;
        return int(v);
    }

private:
    const unsigned char* p_;
    uint64_t bits_;
    uint64_t pos_ = 0;
};

// Rebuilds the tree in pre-order without recursion; false when the description is cut
// short or needs more than kMaxNodes nodes.
bool ReadTree(BitReader& r, Node* nodes) {
    // Each entry is a node whose second child is still to be read.
    int16_t pending[kMaxNodes];
    int depth = 0, used = 0;
    int16_t parent = -1;
    int side = 0;
    for (;;) {
        if (used == kMaxNodes) return false;
        int16_t n = int16_t(used++);
        if (parent >= 0) nodes[parent].child[side] = n;
        int b = r.bit();
        if (b < 0) return false;
        if (b == 1) {
            int s = r.byte();
            if (s < 0) return false;
            nodes[n] = Node{int16_t(s), {-1, -1}};
            if (depth == 0) return true;
            parent = pending[--depth];
            side = 1;
        } else {
            nodes[n] = Node{-1, {-1, -1}};
            pending[depth++] = n;
            parent = n;
            side = 0;
        }
    }
}

}  // namespace

unsigned int Huffman_Uncompress(unsigned char* in, unsigned char* out, unsigned int insize, unsigned int outsize) {
    if (insize == 0) return 0;
    Node nodes[kMaxNodes];
    BitReader r(in, insize);
    if (!ReadTree(r, nodes)) return 0;
    if (nodes[0].symbol >= 0) {
        std::memset(out, nodes[0].symbol, outsize);
        return outsize;
    }

    // Where each k-bit pattern leads from the root: the symbol of the leaf reached after
    // `bits` bits, or (as -1 - node) the inner node reached after all k. Built per block on
    // the stack; large blocks get the wider table, whose set-up cost small ones would not repay.
    struct Step {
        int16_t to;
        uint8_t bits;
    } table[1 << kWideBits];
    const int k = outsize >= 65536 ? kWideBits : 8;
    for (int v = 0; v < (1 << k); v++) {
        int n = 0, used = 0;
        while (nodes[n].symbol < 0 && used < k) n = nodes[n].child[(v >> (k - 1 - used++)) & 1];
        table[v] = Step{int16_t(nodes[n].symbol >= 0 ? nodes[n].symbol : -1 - n), uint8_t(used)};
    }

    const uint64_t total = uint64_t(insize) * 8;
    uint64_t pos = r.position();
    const unsigned mask = (1u << k) - 1;
    unsigned int o = 0;
    while (o < outsize) {
        int n = 0;
        // Fast path while three whole bytes remain at the bit position.
        if (total - pos >= 24) {
            const unsigned char* q = in + (pos >> 3);
            const unsigned w = unsigned(q[0]) << 16 | unsigned(q[1]) << 8 | q[2];
            const Step step = table[(w >> (24 - k - (pos & 7))) & mask];
            pos += step.bits;
            if (step.to >= 0) {
                out[o++] = static_cast<unsigned char>(step.to);
                continue;
            }
            n = -1 - step.to;
        }
        while (nodes[n].symbol < 0) {
            if (pos >= total) return o;
            n = nodes[n].child[(in[pos >> 3] >> (7 - (pos & 7))) & 1];
            pos++;
        }
        out[o++] = static_cast<unsigned char>(nodes[n].symbol);
    }
    return o;
}

namespace {

class BitWriter {
public:
    explicit BitWriter(unsigned char* out) : out_(out) {}
    void bit(int b) {
        if (k_ == 0) out_[n_] = 0;
        if (b) out_[n_] |= static_cast<unsigned char>(0x80 >> k_);
        if (++k_ == 8) k_ = 0, n_++;
    }
    void bits(unsigned int v, int count) {
        for (int i = count - 1; i >= 0; i--) bit((v >> i) & 1);
    }
    unsigned int size() const { return n_ + (k_ ? 1 : 0); }

private:
    unsigned char* out_;
    unsigned int n_ = 0;
    int k_ = 0;
};

struct BuildNode {
    uint64_t weight;
    int symbol;  // -1 for an inner node
    int child[2];
};

}  // namespace

unsigned int Huffman_Compress(unsigned char* in, unsigned char* out, unsigned int insize) {
    if (insize == 0) return 0;
    uint64_t freq[256] = {};
    for (unsigned int i = 0; i < insize; i++) freq[in[i]]++;

    std::vector<BuildNode> nodes;
    nodes.reserve(kMaxNodes);
    std::vector<int> open;  // roots not merged yet, in order of creation
    for (int s = 0; s < 256; s++)
        if (freq[s]) {
            nodes.push_back(BuildNode{freq[s], s, {-1, -1}});
            open.push_back(int(nodes.size()) - 1);
        }
    while (open.size() > 1) {
        // The two lightest, the earlier made first on a tie.
        size_t a = 0, b = 1;
        if (nodes[open[b]].weight < nodes[open[a]].weight) std::swap(a, b);
        for (size_t i = 2; i < open.size(); i++) {
            uint64_t w = nodes[open[i]].weight;
            if (w < nodes[open[a]].weight) {
                b = a;
                a = i;
            } else if (w < nodes[open[b]].weight) {
                b = i;
            }
        }
        if (a > b && nodes[open[a]].weight == nodes[open[b]].weight) std::swap(a, b);
        int ca = open[a], cb = open[b];
        nodes.push_back(BuildNode{nodes[ca].weight + nodes[cb].weight, -1, {ca, cb}});
        open.erase(open.begin() + std::max(a, b));
        open.erase(open.begin() + std::min(a, b));
        open.push_back(int(nodes.size()) - 1);
    }
    const int root = open[0];

    // Codes as bit strings; a depth never exceeds 255 with 256 leaves.
    std::vector<std::vector<uint8_t>> code(256);
    BitWriter w(out);
    std::vector<std::pair<int, std::vector<uint8_t>>> todo{{root, {}}};
    while (!todo.empty()) {
        auto [n, path] = std::move(todo.back());
        todo.pop_back();
        const BuildNode& bn = nodes[n];
        if (bn.symbol >= 0) {
            w.bit(1);
            w.bits(unsigned(bn.symbol), 8);
            code[bn.symbol] = path;
            continue;
        }
        w.bit(0);
        auto second = path;
        second.push_back(1);
        path.push_back(0);
        // Pre-order: the first subtree is written before the second.
        todo.emplace_back(bn.child[1], std::move(second));
        todo.emplace_back(bn.child[0], std::move(path));
    }
    for (unsigned int i = 0; i < insize; i++)
        for (uint8_t b : code[in[i]]) w.bit(b);
    return w.size();
}
