#pragma once

// Host and port of the console service; ip holds at most 51 bytes and a terminating zero.
struct RMConnInfo_t {
    char ip[52];
    int port;
};

// Credentials: each text is sent as exactly its 24 bytes, zero-padded, no terminator needed.
struct Userinfo_t {
    char userName[24];
    char passwd[24];
    char reason[64];
};
