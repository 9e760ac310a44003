#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "MemSocket.h"
#include "base/ErrMsg.h"
#include "protocol/NtwStream.h"

namespace {

struct StreamFixture : ::testing::Test {
    // Must be declared before the stream, whose initialiser uses it.
    MemSocket* sock = new MemSocket();
    NtwStream stream{sock};
};

TEST_F(StreamFixture, ExactReadsAcrossShortReads) {
    std::vector<uint8_t> data(1000);
    // The bytes repeat only after 256 positions, so a lost, doubled or swapped 3-byte chunk
    // changes the result.
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7);
    sock->feed(data);
    sock->maxChunk = 3;
    std::vector<uint8_t> out(1000);
    EXPECT_EQ(stream.StreamRead(out.data(), 1000), 1000u);
    EXPECT_EQ(out, data);
    // At 3 bytes a read, 333 reads give 999 bytes and one more is needed for the last.
    EXPECT_GE(sock->readCalls, 334);
}

TEST_F(StreamFixture, BigEndianIntegers) {
    sock->feed(std::vector<uint8_t>{0x00, 0x00, 0x01, 0x02, 0xAB, 0xCD, 0x7F});
    EXPECT_EQ(stream.StreamRead32(), 258u);
    EXPECT_EQ(stream.StreamRead16(), 0xABCDu);
    EXPECT_EQ(stream.StreamRead8(), 0x7Fu);

    stream.StreamWriteStart();
    stream.StreamWrite16(0x0102);
    stream.StreamWrite32(0x03040506);
    stream.StreamWrite8(7);
    // Skipping on the write side appends zero bytes, here two, which brings the message to 2 + 4 +
    // 1 + 2 = 9 bytes.
    stream.StreamWriteSkip(2);
    EXPECT_EQ(stream.StreamWriteFlush(), 9);
    EXPECT_EQ(sock->written, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 0, 0}));
    EXPECT_EQ(sock->writeSizes.size(), 1u) << "one message, one send";
}

TEST(NtwStreamSwap, Swaps) {
    EXPECT_EQ(NtwStream::PsudoStreamSwap16(0x0102), 0x0201);
    EXPECT_EQ(NtwStream::PsudoStreamSwap32(0x01020304u), 0x04030201u);
}

TEST_F(StreamFixture, ZeroLengthReadTouchesNothing) {
    unsigned char b;
    EXPECT_EQ(stream.StreamRead(&b, 0), 0u);
    EXPECT_EQ(stream.StreamRead(&b, 0x80000000u), 0u) << "negative as signed";
    EXPECT_EQ(sock->readCalls, 0);
}

TEST_F(StreamFixture, BufferBoundary) {
    struct Case {
        size_t first, second;
        size_t sendsBeforeFlush;
    } cases[] = {
        {1518, 0, 0},   // fits exactly: buffered
        {0, 1519, 1},   // too big for an empty buffer: sent directly
        {10, 1509, 2},  // overflow: buffered bytes first, then the block itself
    };
    for (const Case& c : cases) {
        sock->takeWritten();
        std::vector<uint8_t> a(c.first, 0xAA), b(c.second, 0xBB);
        stream.StreamWriteStart();
        if (c.first) stream.StreamWrite(a.data(), unsigned(a.size()));
        if (c.second) stream.StreamWrite(b.data(), unsigned(b.size()));
        EXPECT_EQ(sock->writeSizes.size(), c.sendsBeforeFlush) << c.first << "+" << c.second;
        int flushed = stream.StreamWriteFlush();
        EXPECT_EQ(flushed, c.sendsBeforeFlush ? 0 : int(c.first + c.second));
        std::vector<uint8_t> expect = a;
        expect.insert(expect.end(), b.begin(), b.end());
        EXPECT_EQ(sock->takeWritten(), expect);
    }
}

TEST_F(StreamFixture, FlushOfEmptyBufferSendsNothing) {
    stream.StreamWriteStart();
    EXPECT_EQ(stream.StreamWriteFlush(), 0);
    EXPECT_TRUE(sock->written.empty());
}

TEST_F(StreamFixture, ShortSendsStillDeliverWholeMessage) {
    // 40 bytes at 5 per send take eight sends; the flush has to repeat them and still return the
    // full 40.
    sock->maxWrite = 5;
    std::vector<uint8_t> msg(40);
    for (size_t i = 0; i < msg.size(); i++) msg[i] = uint8_t(i);
    stream.StreamWriteStart();
    stream.StreamWrite(msg.data(), unsigned(msg.size()));
    EXPECT_EQ(stream.StreamWriteFlush(), 40);
    EXPECT_EQ(sock->written, msg);
}

TEST_F(StreamFixture, LockReleasedAfterFailedSend) {
    // Zero makes the very first write fail; -1 further down lets writes succeed again.
    sock->failWritesAfter = 0;
    // The second round shows that a failed flush leaves the stream usable for another start.
    for (int round = 0; round < 2; round++) {
        stream.StreamWriteStart();
        stream.StreamWrite8(1);
        try {
            stream.StreamWriteFlush();
            FAIL() << "flush should throw";
        } catch (const ErrMsg& e) {
            EXPECT_EQ(e.code, -1);
            EXPECT_STREQ(e.text, "Write: Socket closed\n");
        }
    }
    // A big direct write failing releases the lock too.
    std::vector<uint8_t> big(4000, 1);
    stream.StreamWriteStart();
    EXPECT_THROW(stream.StreamWrite(big.data(), unsigned(big.size())), ErrMsg);
    // Another thread can now write: the lock is free and the buffer empty.
    sock->failWritesAfter = -1;
    // A lock that its own thread may take twice would hide a missed release, so a second thread
    // does the writing; it would block here if the lock were still held.
    std::thread t([&] {
        stream.StreamWriteStart();
        stream.StreamWrite8(9);
        stream.StreamWriteFlush();
    });
    t.join();
    // Only the new byte arrives: what the failed messages had buffered must not be sent later.
    EXPECT_EQ(sock->written, std::vector<uint8_t>{9});
}

TEST_F(StreamFixture, SkipDiscardsInChunks) {
    std::vector<uint8_t> data(10000, 0x55);
    // The marker behind the skipped bytes shows that the skip stops exactly at 10000.
    data.push_back(0x99);
    sock->feed(data);
    EXPECT_EQ(stream.StreamReadSkip(10000), 10000u);
    EXPECT_EQ(stream.StreamRead8(), 0x99);
}

TEST_F(StreamFixture, PeerCloseThrows) {
    // One of the four requested bytes is there; a partial read must end in the exception and not
    // in a short count.
    sock->feed(std::vector<uint8_t>{1});
    unsigned char b[4];
    try {
        stream.StreamRead(b, 4);
        FAIL();
    } catch (const ErrMsg& e) {
        EXPECT_EQ(e.code, -1);
        EXPECT_STREQ(e.text, "Read: Socket closed\n");
        // The rest of the fixed text array must be zero, with no leftover bytes behind the
        // message.
        for (size_t i = std::strlen(e.text); i < sizeof e.text; i++) ASSERT_EQ(e.text[i], 0);
    }
}

}  // namespace
