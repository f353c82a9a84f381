// Splits OrvDistr's standard input into commands. Its two clients frame
// commands differently: OrvLinkMac writes lines, OrvLibIndirect writes
// blocks of 2048 bytes with the command and its zero at the start. The
// first command tells which: a zero before any line feed means blocks (the
// link libraries never put a line feed into a command).
// Lines are the engine's command lines, except that only a line feed ends
// one: both clients' commands may arrive in pieces.
#pragma once
#include <cstddef>
#include <cstring>

#include "CommandFramer.h"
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
        while (mode == UNDECIDED && n > 0) {
            char c = *data;
            if (c == 0) {
                mode = BLOCKS;
            } else if (c == '\n' || have == MAX_COMMAND) {
                // A line: what came so far starts it.
                mode = LINES;
                lines.feed(pending, have, true, onCommand, onTooLong);
                have = 0;
            } else {
                pending[have++] = c;
                data++;
                n--;
            }
        }
        if (mode == LINES) {
            lines.feed(data, n, true, onCommand, onTooLong);
            return;
        }
        while (n > 0) {
            size_t take = n < (size_t)orvlink::BUFFER - have ? n : (size_t)orvlink::BUFFER - have;
            memcpy(pending + have, data, take);
            have += take;
            data += take;
            n -= take;
            if (have == (size_t)orvlink::BUFFER) {
                pending[orvlink::BUFFER - 1] = 0;
                have = 0;
                // The command is the text up to its zero, without a closing line end.
                orvlink::chopLine(pending);
                onCommand(pending);
            }
        }
    }

    // The serve loop's form: however the reads fall, only a line feed or a
    // block's end ends a command.
    template <class OnCommand, class OnTooLong>
    void feed(const char* data, size_t n, bool /*filled*/, OnCommand onCommand, OnTooLong onTooLong) {
        feed(data, n, onCommand, onTooLong);
    }

private:
    CommandFramer lines;
    // A block, or the start of the first command while the mode is open.
    char pending[orvlink::BUFFER];
    size_t have = 0;
};
