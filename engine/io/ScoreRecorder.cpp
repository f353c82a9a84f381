/*
 * Turns control values into score lines while a file is open. The last input port is the switch:
 * kin opens and closes the file there and writes a timed line for the other ports. conversate
 * changes the number of ports, the input names and the file name between or during recordings; a
 * new file name is used at the next start.
 */
#include "ScoreRecorder.h"

#include <sys/time.h>

#include <cstdlib>
#include <cstring>

#include "ObjectHelpers.h"
#include "Writers.h"

namespace {
const char* const DEFAULT_SCORE = "../noname.sasl";
const char* const WEB_ADDRESS = "https://example.org/orv";
}  // namespace

// Multiplies in 64 bits and keeps the low 32, which gives the wrapping that seconds() expects.
int32_t scoreToDisk::wallClockMs() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (int32_t)(uint32_t)((uint64_t)tv.tv_sec * 1000u + (uint64_t)tv.tv_usec / 1000u);
}

int32_t (*scoreToDisk::msClock)() = scoreToDisk::wallClockMs;

scoreToDisk::scoreToDisk() : tipTokenizer(new StringTokenizer(nullptr, ' ')) {
    orv::setPorts(this, 0, 0, MIN_INPUTS, 0);
    snprintf(scoreName, sizeof scoreName, "%s", DEFAULT_SCORE);
    for (int i = 0; i < 10; i++) snprintf(inputNames[i], sizeof inputNames[i], "arg%i", i);
    lineBuffer[0] = 0;
}

scoreToDisk::~scoreToDisk() {
    if (scoreStream) fclose(scoreStream);
    delete tipTokenizer;
}

// With startMs -1 and the clock now at 499, the difference is 500 and the result 0.5. Elapsed
// times stay positive up to 2147483647 ms, about 24 days.
double scoreToDisk::seconds() {
    // Unsigned difference: the clock wraps in 32 bits.
    int32_t elapsed = (int32_t)((uint32_t)msClock() - (uint32_t)startMs);
    return (double)elapsed * 0.001;
}

void scoreToDisk::startFile() {
    char path[sizeof scoreName + 8];
    snprintf(path, sizeof path, "%s.sasl", scoreName);
    scoreStream = orv::createOutputStream(path);
    if (!scoreStream) throw "scoreToDisk:: can't make your output file.";
    fprintf(scoreStream,
            "// `scoreToDisk'\n"
            "// Created with Orv <%s>\n"
            "// file: %s.sasl\n"
            "\n\n"
            "// Create an instance of the instrument. '-1' is the\n"
            "// duration, which you may want to adjust.\n"
            "instance : 0 %s -1 // p1 p2 p3 ...\n"
            "\n\n"
            "// Recorded realtime control events:\n",
            WEB_ADDRESS, scoreName, scoreName);
    // Taken after the header is written, so time 0 is when recording can begin.
    startMs = msClock();
}

void scoreToDisk::endFile() {
    if (!scoreStream) return;
    snprintf(lineBuffer, sizeof lineBuffer, "\n\n%.6g  end\n\n", seconds());
    fputs(lineBuffer, scoreStream);
    fclose(scoreStream);
    scoreStream = nullptr;
}

// A non-zero value on the last port ends a running recording before starting another, with times
// from 0 again; zero only ends it.
bool scoreToDisk::kin(float value, unsigned port) {
    if (port + 1 == kins) {
        endFile();
        if (value != 0.0f) startFile();
    } else if (port + 1 < kins && scoreStream) {
        // port is at most 7 here, as conversate holds kins to MAX_INPUTS, so it stays inside the
        // ten names.
        snprintf(lineBuffer, sizeof lineBuffer, "%.6g  instance control %s %.6g\n", seconds(), inputNames[port],
                 (double)value);
        fputs(lineBuffer, scoreStream);
    }
    return false;
}

// The name runs to the end of the text, spaces included: "tip 3 cut off" names input 3 "cut off".
// Numbers outside 0 to 9, or with letters attached, change nothing.
void scoreToDisk::nameInput(const char* text) {
    tipTokenizer->reset(text);
    tipTokenizer->nextToken();  // "tip"
    int number = tipTokenizer->nextToken();
    int name = tipTokenizer->nextToken();
    if (number < 0 || name < 0) return;
    const char* digits = tipTokenizer->text + number;
    char* end = nullptr;
    long i = strtol(digits, &end, 10);
    if (end == digits || *end != ' ' || i < 0 || i > 9) return;
    snprintf(inputNames[i], sizeof inputNames[i], "%s", tipTokenizer->text + name);
}

bool scoreToDisk::conversate(char* text) {
    if (!text) return false;
    if (orv::isWord(text, "_UP")) {
        // The last port is the switch, so changing kins also moves the switch to another port.
        if (kins < MAX_INPUTS) kins++;
    } else if (orv::isWord(text, "_DWN")) {
        if (kins > MIN_INPUTS) kins--;
    } else if (strncmp(text, "tip ", 4) == 0) {
        nameInput(text);
    } else {
        snprintf(scoreName, sizeof scoreName, "%s", text);
    }
    return false;
}

void scoreToDisk::helptext(char* out) {
    orv::writeText(out,
                   "scoreToDisk: a simple score generator for .sasl files. It acts like one instantiated MPEG-4 "
                   "Structured Audio instrument and records everything that enters its inputs.\nDouble-click the "
                   "object to set the output file name, or \"tip\", a number and a name to name an input of the "
                   "instrument.\nPAGE_UP and PAGE_DOWN give more or fewer inputs.\nThe last input is the "
                   "recording button: on (not zero) and off (zero); best connect a checkBox to it.");
}

void scoreToDisk::tooltips(char* out, int kind, int port) {
    if (kind != PORT_KIN || port < 0 || (unsigned)port >= kins) return;
    if ((unsigned)port + 1 == kins) orv::writeText(out, "on/off");
    else orv::writeText(out, inputNames[port]);
}
