#pragma once

// User authentication role; nothing in the library implements it.
class RMAuth {
public:
    virtual bool AuthenticateUser(char*) { return true; }
};
