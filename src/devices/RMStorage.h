#pragma once

struct StorageInfo_t {
    int device;
};

// Storage role; nothing in the library implements it.
class RMStorage {
public:
    virtual bool StoragePlugin(StorageInfo_t) { return true; }
    virtual bool StoragePlugout(StorageInfo_t) { return true; }
    virtual bool StorageReset() { return true; }
};
