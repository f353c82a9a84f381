/*
 * Makes the process ignore SIGPIPE at the start, and at the end unloads, closes and empties what
 * the whole process shares.
 */
#include "ProcessLife.h"

#include <signal.h>

#include "AudioDevice.h"
#include "AudioLoader.h"
#include "PluginLoader.h"
#include "Tables.h"
#include "URLcache.h"

void orvProcessSetUp() { signal(SIGPIPE, SIG_IGN); }

void orvProcessTearDown() {
    dynamicslist.unloadAll();
    audioDeviceClose();
    ftloops.removeAll();
    ftloopends.removeAll();
    ftsrs.removeAll();
    ftbasecpss.removeAll();
    audioLoader::unloadMP3Library();
    urlcacher.reset();
}
