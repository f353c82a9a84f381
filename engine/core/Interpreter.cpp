// The engine's text protocol.
#include "TopEngine.h"

// The interpreter issue fills this in.
bool TopEngine::conversate(char* buffer) { return false; }
