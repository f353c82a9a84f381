// Splits OrvDistr's standard input into commands. Its two clients frame
// commands differently: OrvLinkMac writes lines, OrvLibIndirect writes
// blocks of 2048 bytes with the command and its zero at the start. The
// first command tells which: a zero before any line feed means blocks (the
// link libraries never put a line feed into a command).
// A line longer than 2047 characters is discarded up to its line feed.
#pragma once
#include <cstddef>
#include <cstring>

#include "LinkCommon.h"

class DistrFramer {
public:
    enum Mode { UNDECIDED, LINES, BLOCKS };
    static constexpr size_t MAX_COMMAND = orvlink::BUFFER - 1;

    Mode mode = UNDECIDED;

    // Calls onCommand(const char*) for every whole command in the bytes, and
    // onTooLong() once for each discarded line.
    template <class OnCommand, class OnTooLong>
    void feed(const char* data, size_t n, OnCommand onCommand, OnTooLong onTooLong) {
        for (size_t i = 0; i < n; i++) {
            char c = data[i];
            if (mode == UNDECIDED) {
                if (c == 0) mode = BLOCKS;
                if (c == '\n') mode = LINES;
            }
            if (mode == BLOCKS) {
                pending[have++] = c;
                if (have == (size_t)orvlink::BUFFER) {
                    pending[orvlink::BUFFER - 1] = 0;
                    have = 0;
                    emit(onCommand);
                }
            } else if (c == '\n') {
                if (!discarding) {
                    pending[have] = 0;
                    emit(onCommand);
                }
                discarding = false;
                have = 0;
            } else if (!discarding) {
                if (have == MAX_COMMAND) {
                    onTooLong();
                    mode = LINES;
                    discarding = true;
                    have = 0;
                } else {
                    pending[have++] = c;
                }
            }
        }
    }

private:
    char pending[orvlink::BUFFER];
    size_t have = 0;
    bool discarding = false;

    // The command is the text up to its zero, without a closing line end.
    template <class OnCommand>
    void emit(OnCommand onCommand) {
        orvlink::chopLine(pending);
        onCommand(pending);
    }
};
