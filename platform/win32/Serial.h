// The seam between the general calls of the Win32 layer and its serial
// ports (internal to the layer): ReadFile, WriteFile and CloseHandle hand a
// port's handle on to these.
#pragma once
#include "Win32.h"

namespace win32serial {

bool owns(HANDLE handle);
BOOL read(HANDLE port, void* buffer, DWORD size, DWORD* bytesRead, OVERLAPPED* overlapped);
BOOL write(HANDLE port, const void* buffer, DWORD size, DWORD* bytesWritten, OVERLAPPED* overlapped);
BOOL close(HANDLE port);

}  // namespace win32serial
