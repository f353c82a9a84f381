// OrvMacStarter's parts that do not need a child: the folder rule and the
// relay between the editor's lines and the engine's pipes.
#pragma once
#include <functional>
#include <string>

#include "CommandFramer.h"  // writeAllFd

// The program folder argument: the folder given to the engine, unchanged,
// and the folder the engine is located in, with every byte 0xB1 turned back
// into a blank. Without an argument that begins with "/", both are ".".
struct StarterFolders {
    std::string given;
    std::string locate;
};
StarterFolders starterFolders(const char* argument);

enum class RelayEnd {
    Exit,          // "(exit)" was forwarded, or the editor's input ended (then "(exit)" was sent)
    EngineFailed,  // the engine's pipe closed or could not be written
    OutputClosed,  // the editor's side of standard output went away
};

// Relays until it ends: each line read from `in` (without its line feed)
// goes to `toEngine` with a line feed, in one write; then everything the
// engine writes to `fromEngine` up to and including a line feed goes to
// `out` unchanged. `engineAlive` is asked while waiting for a reply; a
// false answer ends the relay. "(exit)" is forwarded and not waited for.
RelayEnd relay(int in, int out, int toEngine, int fromEngine, const std::function<bool()>& engineAlive);
