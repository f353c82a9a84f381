#include "URLcache.h"

URLcacher urlcacher;

// The cache comes with the network issue.
const char* URLcacher::getFile(const char*) { throw "the URL cache is not available."; }
void URLcacher::reset() {}
