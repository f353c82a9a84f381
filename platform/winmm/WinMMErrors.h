// The error texts of the MIDI and waveform calls. Internal to the layer.
#pragma once
#include "WinMM.h"

// The text of a result code, cut to `size` - 1 characters.
MMRESULT winmmErrorText(MMRESULT error, char* text, UINT size);
