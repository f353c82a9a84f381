#include "AudioController.h"

// The PortAudio controller comes with the audio device issue.
void audioControllerSetEngine(TopEngine*) {}
bool audioDeviceOpenCheck() { return false; }
void audioDeviceOpen(TopEngine*) {}
void audioDeviceClose() {}
bool audioDeviceIsOpen() { return false; }
