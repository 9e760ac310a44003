#pragma once

// Cipher role; defaults change nothing and report success.
class RMCryto {
public:
    RMCryto() {}
    virtual ~RMCryto() {}
    virtual bool SetCipherKey(char*, int) { return true; }
    virtual bool EnCryto(char*, char*, int) { return true; }
    virtual bool DeCryto(char*, char*, int) { return true; }
};
