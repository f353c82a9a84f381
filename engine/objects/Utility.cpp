/*
 * Implements small helper objects for timing, engine settings, routing, storing, keyboard notes
 * and clipping. kin takes a control value and returns whether it should cause output, kout then
 * gives the value for one output port, or false if that port has nothing to send, and aprocess
 * does the same work on whole blocks for objects with an audio form. conversate receives typed
 * text: "_UP" and "_DWN" change the number of ports or the form, and switch and gate take other
 * text as their case values. The port counts also tell which form is in use.
 */
#include "Utility.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "MidiValue.h"
#include "ObjectHelpers.h"

using orv::writeText;

namespace {

void copyBlock(const float* from, float* to, unsigned n) {
    // Outputs may share the input's buffer, in which case the data is already in place.
    if (from != to) memmove(to, from, n * sizeof(float));
}

void silence(float* to, unsigned n) { memset(to, 0, n * sizeof(float)); }

// Reads a list of case values ("0 1 2", commas count as blanks) into
// `cases`; more than `max` values throw `tooMany`. Returns the count.
int readCases(char* text, StringTokenizer& tokenizer, float* cases, int max, const char* tooMany) {
    // Commas are overwritten in the caller's buffer, so text must be writable.
    for (char* p = text; *p; p++)
        if (*p == ',') *p = ' ';
    tokenizer.reset(text);
    int n = tokenizer.countTokens();
    // Checked before anything is stored, so a list that is too long leaves the old cases whole. A
    // shorter list replaces only the first ones: "5 7" sets two and keeps the rest.
    if (n > max) throw tooMany;
    for (int i = 0; i < n; i++) cases[i] = atoff(tokenizer.text + tokenizer.nextToken());
    return n;
}

}  // namespace

// itime
itime::itime() : startTime(orv::monotonicMs()) { orv::setPorts(this, 0, 0, 2, 1); }
// Only input 1 causes output; a reset is silent.
bool itime::kin(float, unsigned port) {
    if (port == 0) {
        startTime = orv::monotonicMs();
        return false;
    }
    return port == 1;
}
bool itime::kout(float& value, unsigned) {
    // The difference is taken before the step down to float, which could lose milliseconds on a
    // large clock value; 1500 ms gives 1.5.
    value = (float)((double)(orv::monotonicMs() - startTime) * 0.001);
    return true;
}
void itime::helptext(char* out) {
    writeText(out, "itime: the time in seconds since the object was made or last reset.\nInput 1 resets the time "
                   "to zero, input 2 sends the time.");
}
void itime::tooltips(char* out, int kind, int port) {
    if (kind == PORT_KIN && port == 0) writeText(out, "reset the itime to zero");
    else if (kind == PORT_KIN && port == 1) writeText(out, "get the itime");
    else if (kind == PORT_KOUT && port == 0) writeText(out, "time (seconds)");
}

// Setting reporters
SettingReporter::SettingReporter() { orv::setPorts(this, 0, 0, 1, 1); }
void SettingReporter::tooltips(char* out, int kind, int port) {
    if (kind == PORT_KOUT && port == 0) writeText(out, "output");
}
bool getinterqual::kout(float& value, unsigned) {
    value = (float)quality;
    return true;
}
void getinterqual::helptext(char* out) {
    writeText(out, "getinterqual: sends the interpolation quality when a value arrives, and by itself whenever "
                   "the quality changes.");
}
bool s_rate::kout(float& value, unsigned) {
    value = (float)sampleRate;
    return true;
}
void s_rate::helptext(char* out) {
    writeText(out, "s_rate: sends the sample rate when a value arrives, and by itself whenever the sample rate "
                   "changes.");
}
bool k_rate::kout(float& value, unsigned) {
    // A block size of zero gives 0 rather than a division by zero; 44100 / 441 gives 100.
    value = buffersize ? (float)sampleRate / (float)buffersize : 0.0f;
    return true;
}
void k_rate::helptext(char* out) {
    writeText(out, "k_rate: sends the control rate (the sample rate divided by the block size) when a value "
                   "arrives, and by itself whenever the sample rate or the block size changes.");
}
bool getbuffersize::kout(float& value, unsigned) {
    value = (float)buffersize;
    return true;
}
void getbuffersize::helptext(char* out) {
    writeText(out, "getbuffersize: sends the block size in samples when a value arrives, and by itself whenever "
                   "the block size changes.");
}

// switch
Switch::Switch() : tokenizer(nullptr, ' ') {
    orv::setPorts(this, 0, 0, 2, 2);
    // Eight cases serve up to nine outputs, since the last output is the default and needs none.
    // As set here, value 0 goes to output 0.
    for (int i = 0; i < 8; i++) cases[i] = (float)i;
}
bool Switch::kin(float v, unsigned port) {
    if (port == 0) {
        switchValue = v;
        return false;
    }
    // Each new value starts with no match, which kout needs to decide about the default output.
    outputValue = v;
    matched = false;
    return true;
}
// The default output relies on matched, which the earlier outputs set, so it has to be asked after
// them. With three outputs and cases 0 and 1, a switch value of 1 sends on output 1 and keeps
// output 2 silent; a value of 5 sends on output 2 only. If two cases are equal, both outputs send.
bool Switch::kout(float& v, unsigned port) {
    if (kouts == 0) return false;
    if (port + 1 < kouts) {
        if (port < 8 && cases[port] == switchValue) {
            v = outputValue;
            matched = true;
            return true;
        }
        return false;
    }
    if (port + 1 == kouts && !matched) {
        v = outputValue;
        return true;
    }
    return false;
}
void Switch::aprocess(const float** in, float** out) {
    if (aouts == 0) return;
    unsigned chosen = aouts - 1;
    // Scans downwards, so with equal cases the highest output wins and only one gets the signal;
    // with no fit, the default set above stays.
    for (int k = (int)aouts - 1; k >= 0; k--)
        if (k < 8 && cases[k] == switchValue) {
            chosen = (unsigned)k;
            break;
        }
    // The chosen output first: it may share its buffer with the input.
    copyBlock(in[0], out[chosen], buffersize);
    for (unsigned k = 0; k < aouts; k++)
        if (k != chosen) silence(out[k], buffersize);
}
bool Switch::conversate(char* text) {
    if (!text) return false;
    // The form is read from the port counts. _UP walks from nine audio outputs down to two, then
    // to the control form with two, then up to nine; _DWN walks the same row backwards.
    bool audio = ains == 1;
    if (strcmp(text, "_UP") == 0) {
        if (audio && aouts > 2) aouts--;
        else if (audio) orv::setPorts(this, 0, 0, 2, 2);
        else if (kouts < 9) kouts++;
        return false;
    }
    if (strcmp(text, "_DWN") == 0) {
        if (!audio && kouts > 2) kouts--;
        else if (!audio) orv::setPorts(this, 1, 2, 1, 0);
        else if (aouts < 9) aouts++;
        return false;
    }
    readCases(text, tokenizer, cases, 8, "switch: can't have more than 8 switch value's.");
    return false;
}
void Switch::helptext(char* out) {
    writeText(out, "switch: sends the value of its second input to the output whose case value equals the switch "
                   "value (first input); the last output sends it when no case fits.\nSet the case values by "
                   "typing them, separated by blanks. PAGE_UP and PAGE_DWN change the number of outputs and switch "
                   "between the control and the audio form.");
}
void Switch::tooltips(char* out, int kind, int port) {
    if (kind == PORT_KIN && port == 0) writeText(out, "switch value");
    else if ((kind == PORT_KIN && port == 1) || (kind == PORT_AIN && port == 0)) writeText(out, "set&get output");
    else if (kind == PORT_KOUT || kind == PORT_AOUT) {
        unsigned n = kind == PORT_KOUT ? kouts : aouts;
        if (port < 0 || (unsigned)port >= n) return;
        // Ports from 8 on have no entry in cases, so this test must come before cases[port] is
        // read.
        if ((unsigned)port + 1 == n || port >= 8) writeText(out, "default if not fitted");
        else snprintf(out, 2048, "output (%.6g)", cases[port]);
    }
}

// gate
gate::gate() : tokenizer(nullptr, ' ') {
    orv::setPorts(this, 0, 0, 2, 1);
    // Nine cases, indexed by input port. In the control form port 0 is the switch input itself, so
    // the case for the first passed input is cases[1]; in the audio form it is cases[0].
    for (int i = 0; i < 9; i++) cases[i] = (float)i;
}
bool gate::kin(float v, unsigned port) {
    if (port == 0) {
        // Stands for no input, being above every port number used here. The search then stops at
        // the first fitting case.
        selected = 65535;
        for (unsigned i = 0; i < 9; i++)
            if (cases[i] == v) {
                selected = i;
                break;
            }
        return false;
    }
    if (port == selected) {
        value = v;
        return true;
    }
    return false;
}
bool gate::kout(float& v, unsigned) {
    v = value;
    return true;
}
void gate::aprocess(const float** in, float** out) {
    // The test covers the value for no fit and also a selected input that _UP has since removed.
    if (selected < ains) copyBlock(in[selected], out[0], buffersize);
    else silence(out[0], buffersize);
}
bool gate::conversate(char* text) {
    if (!text) return false;
    // An audio output marks the audio form. The control form runs from 2 to 9 inputs including the
    // switch, the audio form from 2 to 9 audio inputs plus one control input for the switch.
    bool audio = aouts == 1;
    if (strcmp(text, "_UP") == 0) {
        if (audio && ains > 2) ains--;
        else if (audio) orv::setPorts(this, 0, 0, 2, 1);
        else if (kins < 9) kins++;
        return false;
    }
    if (strcmp(text, "_DWN") == 0) {
        if (!audio && kins > 2) kins--;
        else if (!audio) orv::setPorts(this, 2, 1, 1, 0);
        else if (ains < 9) ains++;
        return false;
    }
    readCases(text, tokenizer, cases, 9, "gate: can't have more than 9 switch value's.");
    return false;
}
void gate::helptext(char* out) {
    writeText(out, "gate: passes the input whose case value equals the switch value (first input) to the output; "
                   "other inputs are dropped.\nSet the case values by typing them, separated by blanks. PAGE_UP "
                   "and PAGE_DWN change the number of inputs and switch between the control and the audio form.");
}
void gate::tooltips(char* out, int kind, int port) {
    if (kind == PORT_KIN && port == 0) writeText(out, "switch value");
    else if ((kind == PORT_KIN || kind == PORT_AIN) && port >= 0 && port < 9) snprintf(out, 2048, "input (%.6g)", cases[port]);
    else if ((kind == PORT_KOUT || kind == PORT_AOUT) && port == 0) writeText(out, "output");
}

// order
order::order() { orv::setPorts(this, 0, 0, 1, 2); }
bool order::kin(float v, unsigned) {
    value = v;
    return true;
}
bool order::kout(float& v, unsigned) {
    v = value;
    return true;
}
void order::aprocess(const float** in, float** out) {
    // Outputs that share the input's buffer are written last.
    for (unsigned k = 0; k < aouts; k++)
        if (out[k] != in[0]) copyBlock(in[0], out[k], buffersize);
}
bool order::conversate(char* text) {
    if (!text) return false;
    // The audio form has no control input at all, as setPorts below leaves it, so both counts are
    // compared.
    bool audio = ains == 1 && kins == 0;
    if (strcmp(text, "_UP") == 0) {
        if (audio && aouts > 2) aouts--;
        else if (audio) orv::setPorts(this, 0, 0, 1, 2);
        else if (kouts < 9) kouts++;
    } else if (strcmp(text, "_DWN") == 0) {
        if (!audio && kouts > 2) kouts--;
        else if (!audio) orv::setPorts(this, 1, 2, 0, 0);
        else if (aouts < 9) aouts++;
    }
    return false;
}
void order::helptext(char* out) {
    writeText(out, "order: sends its input to every output, from the left output to the right one.\nUseful at "
                   "audio rate when a certain sequence is needed, or when more than 5 outputs are needed from one "
                   "audio output. A control signal goes into the left input first when several wires leave one "
                   "output for the same object.");
}
void order::tooltips(char* out, int kind, int port) {
    if ((kind == PORT_KIN || kind == PORT_AIN) && port == 0) writeText(out, "input");
    else if (kind == PORT_KOUT || kind == PORT_AOUT) writeText(out, "output");
}

// autoStart
void autoStart::helptext(char* out) {
    writeText(out, "autoStart: when this object is present in the main window, the audio starts automatically "
                   "after the patch is loaded.");
}

// localtime
localTime::localTime() { orv::setPorts(this, 0, 0, 1, 6); }
bool localTime::kin(float, unsigned) {
    // The time is taken once per trigger, so the six outputs describe the same moment; kout splits
    // it up again for each port.
    stamp = (long long)time(nullptr);
    return true;
}
bool localTime::kout(float& value, unsigned port) {
    time_t t = (time_t)stamp;
    struct tm parts;
    // localtime_r fills the caller's own struct instead of a shared static one; if it can't
    // convert the time, nothing is sent.
    if (!localtime_r(&t, &parts)) return false;
    const int fields[6] = {parts.tm_sec, parts.tm_min, parts.tm_hour, parts.tm_mday, parts.tm_mon, parts.tm_year};
    if (port >= 6) return false;
    value = (float)fields[port];
    return true;
}
void localTime::helptext(char* out) {
    writeText(out, "localtime: a value on the input sends the local time: seconds, minutes, hours, day of the "
                   "month, month (0 to 11) and years since 1900.");
}
void localTime::tooltips(char* out, int kind, int port) {
    static const char* const names[6] = {"seconds", "minuts", "hours", "day", "month", "year - 1900"};
    if (kind == PORT_KIN && port == 0) writeText(out, "trigger input");
    else if (kind == PORT_KOUT && port >= 0 && port < 6) writeText(out, names[port]);
}

// float
floatClass::floatClass() { orv::setPorts(this, 0, 0, 2, 1); }
bool floatClass::kin(float v, unsigned port) {
    if (port == 0) {
        value = v;
        return false;
    }
    // Input 1 asks output 0, input 2 asks output 1; the flag lets kout send only there, and once.
    if (port - 1 < 8 && port < kins) {
        pending[port - 1] = true;
        return true;
    }
    return false;
}
bool floatClass::kout(float& v, unsigned port) {
    if (port >= 8 || !pending[port]) return false;
    pending[port] = false;
    v = value;
    return true;
}
bool floatClass::conversate(char* text) {
    if (!text || text[0] != '_') return false;
    if (strcmp(text, "_UP") == 0 && kins < 9) {
        kins++;
        kouts++;
    } else if (strcmp(text, "_DWN") == 0 && kins > 2) {
        kins--;
        kouts--;
        pending[kouts] = false;  // the removed output never fires later
    }
    return false;
}
void floatClass::helptext(char* out) {
    writeText(out, "float: stores the value of its first input; a value on any other input sends the stored value "
                   "on the matching output.\nPAGE_UP and PAGE_DWN add and remove an input and an output.");
}
void floatClass::tooltips(char* out, int kind, int port) {
    if (kind == PORT_KIN && port == 0) writeText(out, "set");
    else if (kind == PORT_KIN && port > 0) snprintf(out, 2048, "get at output %d", port);
    else if (kind == PORT_KOUT && port >= 0) snprintf(out, 2048, "output asked at input %d", port + 2);
}

// keyboard
keyboard::keyboard() { orv::setPorts(this, 0, 0, 0, 1); }
bool keyboard::conversate(char* text) {
    if (!text || text[0] == '_') return false;  // form changes and commands are no notes
    long n = strtol(text, nullptr, 10);
    // Limits the number to what an int holds and leaves out INT_MIN, whose sign kout couldn't flip
    // without overflow.
    if (n > INT_MAX) n = INT_MAX;
    if (n < -INT_MAX) n = -INT_MAX;
    int next = (writeIndex + 1) % RING;
    // One slot always stays free, because equal indexes mean an empty ring.
    if (next == readIndex) {  // full: keep what waits, drop the new code
        dropped++;
        return false;
    }
    keys[writeIndex] = (int)n;
    writeIndex = next;
    return false;
}
bool keyboard::kout(float& v, unsigned) {
    if (readIndex == writeIndex) return false;
    int n = keys[readIndex];
    readIndex = (readIndex + 1) % RING;
    // The sign carries the direction: 60 gives note 60 with velocity 100, -60 gives note 60 with
    // velocity 0. The mask keeps the note within 0 to 127, so 130 becomes 2.
    message[1] = (unsigned char)((n < 0 ? -n : n) & 0x7F);
    message[2] = n >= 1 ? 100 : 0;
    // Packs status, note and velocity from the lowest byte up: note 60 and velocity 100 add 0x3C00
    // and 0x640000.
    v = midiValue((uint32_t)message[0] | (uint32_t)message[1] << 8 | (uint32_t)message[2] << 16);
    return true;
}
void keyboard::helptext(char* out) {
    writeText(out, "keyboard: turns the keys of the editor's on-screen keyboard into MIDI note messages: a key "
                   "down gives a note-on with velocity 100, a key up a note-on with velocity 0.");
}
void keyboard::tooltips(char* out, int kind, int port) {
    if (kind == PORT_KOUT && port == 0) writeText(out, "midiMessage output");
}

// timer
timer::timer() : startTime((double)orv::monotonicMs()) { orv::setPorts(this, 0, 0, 2, 1); }
bool timer::kin(float v, unsigned port) {
    if (port == 0) {
        // A stopped timer starts counting from now; a change while an interval is set keeps the
        // current start, so the new length applies to the running period.
        if (interval < 0.0) startTime = (double)orv::monotonicMs();
        // A value that isn't finite counts as stopped.
        interval = orv::finite(v) ? (double)v : -1.0;
    } else if (port == 1) {
        running = v > 0.5f;
        // A repeated 1 also restarts the period.
        if (running) startTime = (double)orv::monotonicMs();
    }
    return false;
}
bool timer::kout(float& v, unsigned) {
    if (!running || interval < 0.0) return false;
    now = (double)orv::monotonicMs();
    double elapsed = now - startTime;
    if (elapsed < interval) return false;
    // From 10 ms up, the start moves by exactly one interval, so lateness doesn't add up: with 100
    // ms, started at 0 and asked at 130, the next is due at 200. Below 10 ms it restarts from now
    // and drops missed ticks: with 5 ms, asked at 12, the next is due at 17.
    if (interval < 10.0 && elapsed > interval) startTime = now;
    else startTime += interval;
    v = 1.0f;
    return true;
}
void timer::helptext(char* out) {
    writeText(out, "timer: sends 1 at a regular interval.\nInput 1: the delay in ms (default 1000); a negative "
                   "time stops the timer, zero makes it output as much as possible.\nInput 2: on (1) or off (0).\n"
                   "The timing is not exact: use a 'k-rate' object for audio-accurate timing.");
}
void timer::tooltips(char* out, int kind, int port) {
    if (kind == PORT_KIN && port == 0) writeText(out, "set interval (ms)");
    else if (kind == PORT_KIN && port == 1) writeText(out, "on (1) / off (0)");
    else if (kind == PORT_KOUT && port == 0) writeText(out, "output");
}

// clipClap
clipClap::clipClap() { orv::setPorts(this, 1, 1, 2, 0); }
bool clipClap::kin(float v, unsigned port) {
    if (port == 0) upper = v;
    else if (port == 1) lower = v;
    else if (port == 2 && kins == 3) {
        // Only the control form has this input; it goes through the same clip as the samples in
        // aprocess.
        result = clip(v);
        return true;
    }
    return false;
}
bool clipClap::kout(float& v, unsigned) {
    v = result;
    return true;
}
void clipClap::aprocess(const float** in, float** out) {
    for (unsigned i = 0; i < buffersize; i++) out[0][i] = clip(in[0][i]);
}
bool clipClap::conversate(char* text) {
    if (!text) return false;
    // Three control inputs mark the control form, so a command for the form already in use changes
    // nothing.
    if (strcmp(text, "_UP") == 0 && kins != 3) orv::setPorts(this, 0, 0, 3, 1);
    else if (strcmp(text, "_DWN") == 0 && kins == 3) orv::setPorts(this, 1, 1, 2, 0);
    return false;
}
void clipClap::helptext(char* out) {
    writeText(out, "clipClap: truncates the input between boundaries, default -1 and 1.\nThe audio at each output "
                   "is also truncated between -1 and 1 anyway, as MPEG-4 Structured Audio prescribes.");
}
void clipClap::tooltips(char* out, int kind, int port) {
    if (kind == PORT_KIN && port == 0) writeText(out, "upper bound");
    else if (kind == PORT_KIN && port == 1) writeText(out, "lower bound");
    else if ((kind == PORT_KIN && port == 2) || (kind == PORT_AIN && port == 0)) writeText(out, "input");
    else if ((kind == PORT_KOUT || kind == PORT_AOUT) && port == 0) writeText(out, "output");
}
