#pragma once

struct PowerInfo_t {
    int action;
};

// Miscellaneous power role; nothing in the library implements it.
class RMMisc {
public:
    virtual bool MisePowerAction(PowerInfo_t) { return true; }
};
