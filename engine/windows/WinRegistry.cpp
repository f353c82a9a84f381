/*
 * Opens a key, queries one value and checks the result before accepting it.
 */
#include "WinRegistry.h"

bool getRegistryString(HKEY root, const char* keyPath, const char* valueName, char* buffer, DWORD size) {
    if (!buffer || size == 0) return false;
    HKEY key;
    if (RegOpenKeyExA(root, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    DWORD got = size;
    LSTATUS rc = RegQueryValueExA(key, valueName, nullptr, &type, (BYTE*)buffer, &got);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ || got == 0 || got > size) return false;
    // A stored string may lack its terminating zero, so the last byte is set.
    buffer[got - 1] = 0;
    return true;
}
