// What the Windows engine form keeps beside the shared engine: its start
// word, the video bridge's folder and exit hook, and the count of open VST
// editor windows that the priority rules read.
#pragma once
#include <atomic>

#include "Factory.h"

// The only argument the editor starts OrvWinEngine with.
constexpr const char* ENGINE_START_WORD = "OrvEdit";

// "_Orvd <folder>": where the video bridge looks for its archive.
extern char videoBridgeFolder[2048];
// Set while a video bridge runs: sends it "exitprepare" and ends it.
extern void (*videoBridgeExit)();
// VST editor windows open in this process (the VST host object counts them).
extern std::atomic<int> vstEditorWindows;

// The form's factory rows: the 15 names the Windows form adds to the
// shared ones, then the Windows forms of shared names.
extern const FactoryRow formFactoryRows[];
extern const int formFactoryRowCount;
