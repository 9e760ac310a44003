#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "MaskedSecret.h"

namespace gateway {

// The server's side of an RFB connection up to the security result, done by the gateway
// itself so that no client's handshake ever holds LibVNCServer: version, security type and
// VNC authentication (DES of a random challenge with the password's first 8 characters).
// The client's bytes arrive through `read`, which fails once its deadline has passed.
class RfbHandshake {
public:
    // Reads exactly n bytes within the step's time (false: time-out, end or error).
    using ReadFn = std::function<bool(void* buf, size_t n, int step)>;
    using WriteFn = std::function<bool(const void* buf, size_t n)>;
    // Before the challenge: 0 to go on, else the seconds the client must wait (refused).
    using BeginFn = std::function<int()>;
    // How the counted attempt ended (an unanswered challenge tells the client nothing).
    enum class Outcome { Abandoned, Wrong, Right };
    using EndFn = std::function<void(Outcome)>;

    enum Step { kVersion = 0, kSecurity = 1, kResponse = 2 };
    enum class Result { Full, ViewOnly, Failed, Throttled, Gone, BadVersion, BadSecurity };

    struct Passwords {
        Passwords() = default;
        Passwords(std::vector<MaskedSecret> f, std::vector<MaskedSecret> v, std::string user = "",
                  MaskedSecret password = MaskedSecret())
            : full(std::move(f)), viewOnly(std::move(v)), tlsUser(std::move(user)), tlsPassword(std::move(password)) {}
        // Plain texts are masked (and their copies here wiped).
        Passwords(std::vector<std::string> f, std::vector<std::string> v, std::string user = "",
                  std::string password = "")
            : full(MaskAll(f)), viewOnly(MaskAll(v)), tlsUser(std::move(user)), tlsPassword(password) {}
        std::vector<MaskedSecret> full, viewOnly;
        // VeNCrypt with X.509 and a user name and password (any length), for full access;
        // offered when both are set and startTls is given.
        std::string tlsUser;
        MaskedSecret tlsPassword;
        // VeNCrypt per person: the role (0 view, 1 operate, 2 power) of a user name and
        // password, -1 when wrong. Offered with startTls; the shared tlsUser is tried too.
        std::function<int(const std::string& user, const std::string& password)> person;
    };
    // Starts TLS on the connection (the byte saying so is sent first); from then on read
    // and write go through it. False when the handshake fails.
    using StartTlsFn = std::function<bool()>;
    void setStartTls(StartTlsFn f) { startTls_ = std::move(f); }
    bool usedTls() const { return usedTls_; }

    RfbHandshake(ReadFn read, WriteFn write) : read_(std::move(read)), write_(std::move(write)) {}
    // `challenge` is 16 random bytes (a test passes its own).
    Result run(const Passwords& pw, const uint8_t challenge[16], const BeginFn& begin, const EndFn& end);
    int minor() const { return minor_; }
    // After VeNCrypt: the user name the client gave, and its role from Passwords::person
    // (-1 for the shared TLS user or VNC authentication).
    const std::string& user() const { return user_; }
    int role() const { return role_; }

    // The answer a client computes for a challenge: each 8 bytes DES-encrypted with the
    // password's first 8 characters (zero padded, each byte's bits reversed) as the key.
    static void Answer(const uint8_t challenge[16], const std::string& password, uint8_t out[16]);
    // Which of the passwords a client's response answers: every one is tried, so the time
    // taken does not say which kind matched.
    static void Check(const Passwords& pw, const uint8_t challenge[16], const uint8_t response[16], bool& full,
                      bool& viewOnly);

private:
    bool fail(const std::string& reason);  // the 3.8 failure with its reason
    bool sendU32(uint32_t v);
    bool readU32(uint32_t& v, int step);
    Result venCrypt(const Passwords& pw, const EndFn& end);

    StartTlsFn startTls_;
    bool usedTls_ = false;
    ReadFn read_;
    WriteFn write_;
    int minor_ = 8;
    std::string user_;
    int role_ = -1;
};

const char* HandshakeResultText(RfbHandshake::Result r);

}  // namespace gateway
