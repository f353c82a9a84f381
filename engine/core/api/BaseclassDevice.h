// What every object standing for a hardware device adds to Baseclass.
#pragma once
#include "Baseclass.h"

class BaseclassDevice : public Baseclass {
public:
    virtual int numberofdevices() { return 0; }
    virtual void open() {}
    virtual void close() {}
    virtual void devicename(unsigned index, char* out) = 0;
    virtual void setport(unsigned port) {}
};
