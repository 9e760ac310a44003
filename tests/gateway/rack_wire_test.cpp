// The rack's wires: the index stream's WebSocket frames and the front-child link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RackWire.h"

namespace gateway {
namespace {

// A client frame as a browser sends it: masked with `mask`.
std::string Masked(int first, const std::string& payload, const std::string& mask = "\x37\xfa\x21\x3d") {
    // The argument is the complete opening byte, final bit and opcode together: 0x89 is a final
    // ping, 0x09 the same opcode without the final bit.
    std::string f(1, char(first));
    if (payload.size() < 126) {
        f += char(0x80 | payload.size());
    } else {
        // 126 announces a 16-bit length, high byte first: 300 is sent as 01 2C. The 64-bit form is
        // not built here, so the row that needs it spells out its bytes.
        f += char(0x80 | 126);
        f += char(payload.size() >> 8);
        f += char(payload.size() & 0xFF);
    }
    f += mask;
    // The four mask bytes repeat over the payload, and XOR with the same bytes restores it.
    for (size_t i = 0; i < payload.size(); i++) f += char(payload[i] ^ mask[i & 3]);
    return f;
}

// The answer is a SHA-1 digest in base64, so one known pair is enough to catch a wrong suffix,
// digest or encoding.
TEST(RackWire, WebSocketAcceptOfTheStandardsExample) {
    EXPECT_EQ(WebSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(RackWire, ServerFrameHeadersByLength) {
    // The lengths sit on both sides of the two changes of form: 125 fits the short one, 126 and
    // 65535 take two bytes, 65536 takes eight. Heads with zero bytes carry an explicit size, as a
    // plain literal would end at the first zero.
    struct Case {
        size_t length;
        std::string head;
    } cases[] = {
        {0, std::string("\x82\x00", 2)},
        {125, "\x82\x7d"},
        {126, std::string("\x82\x7e\x00\x7e", 4)},
        {65535, "\x82\x7e\xff\xff"},
        {65536, std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const Case& c : cases) {
        std::string f = WebSocketFrame(2, std::string(c.length, 'x'));
        EXPECT_EQ(f.substr(0, c.head.size()), c.head) << c.length;
        // The total size shows that no mask key is added to a server's frame.
        EXPECT_EQ(f.size(), c.head.size() + c.length) << c.length;
    }
}

TEST(RackWire, ClientFramesTakenWholeOrRefused) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::pair<int, std::string>> frames;  // what next() gives, in order
        bool bad;
    } cases[] = {
        {"the standard's masked Hello",
         std::string("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11),
         {{1, "Hello"}},
         false},
        {"close, then a ping",
         Masked(0x88, std::string("\x03\xe8", 2)) + Masked(0x89, "hi"),
         {{8, std::string("\x03\xe8", 2)}, {9, "hi"}},
         false},
        {"16-bit length", Masked(0x82, std::string(300, 'z')), {{2, std::string(300, 'z')}}, false},
        {"unmasked", std::string("\x81\x02hi", 4), {}, true},
        {"reserved bit", Masked(0xC1, "hi"), {}, true},
        {"fragmented ping", Masked(0x09, "hi"), {}, true},
        {"unknown opcode", Masked(0x83, "hi"), {}, true},
        {"64-bit length", std::string("\x82\xff\0\0\0\0\0\0\0\x10", 10), {}, true},
        {"over the limit", Masked(0x82, std::string(WebSocketReader::kMaxPayload + 1, 'z')), {}, true},
    };
    for (const Case& c : cases) {
        // Whole, and byte by byte as a slow client sends it.
        for (size_t piece : {c.bytes.size(), size_t(1)}) {
            WebSocketReader r;
            std::vector<std::pair<int, std::string>> got;
            // A piece of 0 would never advance, so a row needs at least one byte. In refused rows
            // the feed goes on after the error, and next() still has to give nothing.
            for (size_t at = 0; at < c.bytes.size(); at += piece) {
                r.feed(c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
                int op = 0;
                std::string payload;
                while (r.next(op, payload)) got.emplace_back(op, payload);
            }
            EXPECT_EQ(got, c.frames) << c.what << " in pieces of " << piece;
            EXPECT_EQ(r.bad(), c.bad) << c.what << " in pieces of " << piece;
        }
    }
}

TEST(RackWire, LinkMessages) {
    // A message is a lower-case kind, a space, the payload's length in decimal and a line end,
    // then the payload: three bytes of thumb follow "thumb 3". The row over the limit stops after
    // its header, so the refusal cannot wait for a payload. 41 letters without a line end are
    // refused too, which bounds how much header the reader collects.
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::pair<std::string, std::string>> messages;
        bool bad;
    } cases[] = {
        {"two in a row",
         LinkMessage("state", "{\"bmc\":\"lost\"}") + LinkMessage("thumb", std::string("\xff\xd8\0", 3)),
         {{"state", "{\"bmc\":\"lost\"}"}, {"thumb", std::string("\xff\xd8\0", 3)}},
         false},
        {"empty payload", "watch 0\n", {{"watch", ""}}, false},
        {"upper case kind", "STATE 1\nx", {}, true},
        {"no length", "state \n", {}, true},
        {"length not a number", "state 1x\nab", {}, true},
        {"over the limit", "thumb " + std::to_string(kLinkMaxPayload + 1) + "\n", {}, true},
        {"no line end", std::string(41, 'a'), {}, true},
    };
    for (const Case& c : cases) {
        for (size_t piece : {c.bytes.size(), size_t(1)}) {
            LinkReader r;
            std::vector<std::pair<std::string, std::string>> got;
            for (size_t at = 0; at < c.bytes.size(); at += piece) {
                r.feed(c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
                std::string kind, payload;
                while (r.next(kind, payload)) got.emplace_back(kind, payload);
            }
            EXPECT_EQ(got, c.messages) << c.what << " in pieces of " << piece;
            EXPECT_EQ(r.bad(), c.bad) << c.what << " in pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace gateway
