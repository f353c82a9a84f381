// Reading one text value of the registry, as "_vstdir" and the VST shell
// read theirs.
#pragma once
#include "Win32.h"

// True only when the key opens, the value exists, is a plain string and
// fits `size` bytes with its terminating zero (a longer one is refused,
// not cut); `buffer` then holds it. The key is closed in every case.
bool getRegistryString(HKEY root, const char* keyPath, const char* valueName, char* buffer, DWORD size);
