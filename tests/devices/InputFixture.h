/*
 * Gives each test an RMProtocol that writes to an in-memory socket, and lets it set or unset the
 * two event key variables. SetUp saves them and TearDown puts them back, so a derived class that
 * overrides either must call the base version.
 */
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "MemSocket.h"
#include "protocol/NtwStream.h"
#include "protocol/RMProtocol.h"

// A protocol object whose stream writes into a MemSocket, plus control over the event key
// settings of the environment (restored after each test).
class InputFixture : public testing::Test {
public:
    static constexpr const char* kKeyHex = "2b7e151628aed2a6abf7158809cf4f3c";
    static constexpr const char* kIvHex = "000102030405060708090a0b0c0d0e0f";

    // Takes digits in pairs, dropping an odd last one; stoul throws if a pair does not start with
    // a number.
    static std::vector<uint8_t> HexBytes(const std::string& s) {
        std::vector<uint8_t> b;
        for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back((uint8_t)std::stoul(s.substr(i, 2), nullptr, 16));
        return b;
    }

protected:
    void SetUp() override {
        Save("CORVANE_EVENT_KEY", 0);
        Save("CORVANE_EVENT_IV", 1);
        sock = new MemSocket();
        proto.stream = new NtwStream(sock);
    }
    void TearDown() override {
        delete proto.stream;
        // proto is destroyed after TearDown, so it must not keep a pointer to the deleted stream.
        proto.stream = nullptr;
        Restore("CORVANE_EVENT_KEY", 0);
        Restore("CORVANE_EVENT_IV", 1);
    }

    // A null argument removes the variable, which differs from setting it to an empty string.
    void SetKey(const char* key = kKeyHex, const char* iv = kIvHex) {
        if (key)
            setenv("CORVANE_EVENT_KEY", key, 1);
        else
            unsetenv("CORVANE_EVENT_KEY");
        if (iv)
            setenv("CORVANE_EVENT_IV", iv, 1);
        else
            unsetenv("CORVANE_EVENT_IV");
    }

    std::vector<uint8_t> Written() { return sock->takeWritten(); }

    RMProtocol proto;
    MemSocket* sock = nullptr;

private:
    void Save(const char* n, int i) {
        const char* s = std::getenv(n);
        // Remembers unset apart from empty, which saved_ alone cannot tell.
        had_[i] = s != nullptr;
        saved_[i] = s ? s : "";
    }
    void Restore(const char* n, int i) {
        if (had_[i])
            setenv(n, saved_[i].c_str(), 1);
        else
            unsetenv(n);
    }
    std::string saved_[2];
    bool had_[2] = {false, false};
};
