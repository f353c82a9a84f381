// Engine side of the audio device controller.
#pragma once
class TopEngine;

void audioControllerSetEngine(TopEngine* engine);  // the engine the callback drives
bool audioDeviceOpenCheck();                       // a device can be opened
void audioDeviceOpen(TopEngine* engine);           // errors go to the engine's error list
void audioDeviceClose();
bool audioDeviceIsOpen();
