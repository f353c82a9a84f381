// Engine side of the audio device controller.
#pragma once
#include "Baseclass.h"

class TopEngine;

// What every object standing for a hardware device adds to Baseclass.
class BaseclassDevice : public Baseclass {
public:
    virtual int numberofdevices() { return 0; }
    virtual void open() {}
    virtual void close() {}
    virtual void devicename(unsigned index, char* out) = 0;
    virtual void setport(unsigned port) {}
};

void audioControllerSetEngine(TopEngine* engine);  // the engine the callback drives
bool audioDeviceOpenCheck();                       // a device can be opened
void audioDeviceOpen(TopEngine* engine);           // errors go to the engine's error list
void audioDeviceClose();
bool audioDeviceIsOpen();
