/*
 * A type name becomes a new object through up to three sources: a test hook, the rows of the
 * engine form and the shared rows. The first source that answers wins, so an earlier one can
 * replace a class of a later one under the same name. Makers receive the folder whether or not
 * they use it. Some rows also give the new object its first text or values before handing it over,
 * so that it starts with its defaults set.
 */
#include "Factory.h"
#include "EngineForm.h"

#include <cstdio>
#include <cstring>

// Family headers; each family's issue adds its include here.
#include "AudioObjects.h"
#include "DelayLineFilters.h"
#include "Envelopes.h"
#include "Filters.h"
#include "FirIir.h"
#include "Fourier.h"
#include "Levels.h"
#include "MidiObjects.h"
#include "Delays.h"
#include "RateConversion.h"
#include "TableObjects.h"
#include "Writers.h"
#include "ScoreRecorder.h"
#include "MathFunctions.h"
#include "Operators.h"
#include "Pitch.h"
#include "Oscillators.h"
#include "TableReaders.h"
#include "Tline.h"
#include "Noise.h"
#include "PluckBuzz.h"
#include "Utility.h"
#include "Apollo.h"
#include "NetObjects.h"

namespace {
// Most classes are built without arguments.
template <class T>
Baseclass* build(char*) { return new T(); }

// Hands the folder on to the constructor, unlike build, which drops it.
Baseclass* makeTable(char* folder) { return new table(folder); }
}  // namespace

// Takes over the object for the length of the call: either the same pointer comes back, or the
// object is deleted and the exception goes on. That lets a row write `new` directly in the
// argument. For "switch" the object receives "0 1 2 3 4 5 6 7" as if it were a typed message.
Baseclass* withFirstText(Baseclass* object, const char* text) {
    // conversate may write its reply into the text, so it gets a buffer.
    char buffer[2048];
    // Copying through "%s" keeps a percent sign in the text from being read as a format. Text
    // longer than 2047 characters is cut, and the buffer always ends in a zero byte.
    snprintf(buffer, sizeof buffer, "%s", text);
    try {
        object->conversate(buffer);
    } catch (...) {
        // The caller has not received the pointer yet, so nobody else could free the object.
        delete object;
        // A bare throw passes on the original exception with its type unchanged, so handlers
        // further up still recognise it.
        throw;
    }
    // Any reply left in the buffer is dropped here; only the object's changed state remains.
    return object;
}

// Sends each value to its control input in list order, with the same ownership rule as
// withFirstText. For "buzz" the list {{0.6f, 2}} becomes one call, kin(0.6f, 2). The port is not
// compared with the object's number of inputs here, so a row must name one that the class has.
Baseclass* withFirstValues(Baseclass* object, std::initializer_list<FirstValue> values) {
    try {
        // The result of kin is ignored: during propagation true means that outputs should fire,
        // but a new object has no wires yet.
        for (const FirstValue& v : values) object->kin(v.value, v.port);
    } catch (...) {
        delete object;
        throw;
    }
    return object;
}

// The 149 names in test order. A row whose maker is null waits for the
// issue that builds its class; until then the name falls through to the
// plug-in loader.
const FactoryRow factoryRows[] = {
    // audioIn, audioOut: one per process (their class flags); each
    // registers with the audio controller.
    {"audioIn", build<audioIn>},
    {"audioOut", makeAudioOut},
    {"audioOutExtra", build<audioOutExtra>},
    {"audioToDisk", [](char* folder) -> Baseclass* { return new audioToDisk(folder); }},
    {"clipClap", build<clipClap>},
    {"midiIn", build<midiIn>},
    {"midiOut", build<midiOut>},
    {"midiMessage", build<midiMessage>},
    {"voiceAllocator", build<voiceAllocator>},
    {"mailOrv", build<mailOrv>},  // port 80 and the default web server
    {"scoreToDisk", build<scoreToDisk>},  // "../noname.sasl", names "arg0".."arg9", empty token list
    {"autoStart", build<autoStart>},
    {"float", build<floatClass>},
    {"keyboard", build<keyboard>},
    {"order", build<order>},
    {"switch", [](char*) { return withFirstText(new Switch(), "0 1 2 3 4 5 6 7"); }},
    {"gate", [](char*) { return withFirstText(new gate(), "0 1 2 3 4 5 6 7 8"); }},
    {"timer", build<timer>},
    {"localtime", build<localTime>},
    {"getinterqual", build<getinterqual>},
    {"getbuffersize", build<getbuffersize>},
    {"s_rate", build<s_rate>},
    {"k_rate", build<k_rate>},
    {"itime", build<itime>},
    {"upsamp", build<upsamp>},
    {"controlAudio", build<controlAudio>},
    {"samphold", build<samphold>},
    {"kline", build<kline>},
    {"aline", build<aline>},
    {"kexpon", build<kexpon>},
    {"aexpon", build<aexpon>},
    {"kphasor", [](char*) { return withFirstValues(new kphasor(), {{1.0f, 0}}); }},
    {"aphasor", [](char*) { return withFirstValues(new aphasor(), {{1.0f, 0}}); }},
    {"pluck", build<pluck>},
    {"buzz", [](char*) { return withFirstValues(new buzz(), {{0.6f, 2}}); }},
    {"tline", build<tline>},
    {"table", makeTable},
    {"sinus", build<sinus>},
    {"ifft", build<ifft>},
    {"tableToDisk", build<tableToDisk>},  // "tablenoname.wav"
    {"tableread", build<tableread>},
    {"tablewrite", build<tablewrite>},
    {"tabledit", build<tabledit>},
    {"oscil", build<oscil>},
    {"loscil", build<loscil>},
    {"doscil", build<doscil>},
    {"koscil", build<koscil>},
    {"port", build<port>},
    {"lopass", [](char*) -> Baseclass* { return new filter(0); }},
    {"hipass", [](char*) -> Baseclass* { return new filter(1); }},
    {"bandpass", [](char*) -> Baseclass* { return new filter(2); }},
    {"bandstop", [](char*) -> Baseclass* { return new filter(3); }},
    {"biquad", build<biquad>},
    {"filterQ", [](char*) -> Baseclass* { return new filterQ(1); }},
    {"allpass", build<allpass>},
    {"allpassrev", build<allpassrev>},
    {"comb", build<comb>},
    {"comblpf", [](char*) -> Baseclass* {
         // The pointer keeps its own type until the return, where it converts to Baseclass*. The
         // lambda has to spell out that return type, because a deduced comblpf* would not fit the
         // maker's function pointer type.
         comblpf* c = new comblpf();
         c->kin(0.33f, 0);
         c->kin(0.2f, 1);
         c->kin(0.15f, 2);
         return c;
     }},
    {"fir", build<fir>},
    {"firt", build<firt>},
    {"firtFast", build<firtFast>},
    {"iir", build<iir>},
    {"iirt", build<iirt>},
    {"filt", build<filt>},
    {"delay", build<delay>},
    {"delay1", build<delay1>},
    {"delayEvent", build<delayEvent>},
    {"fracdelay", build<fracdelay>},
    {"sblockOut", build<sblockOut>},
    {"delayOK", build<delayOK>},
    {"irand", build<irand>},
    {"krand", build<krand>},
    {"arand", build<arand>},
    {"ilinrand", build<ilinrand>},
    {"klinrand", build<klinrand>},
    {"alinrand", build<alinrand>},
    {"iexprand", build<iexprand>},
    {"kexprand", build<kexprand>},
    {"aexprand", build<aexprand>},
    {"kpoissonrand", build<kpoissonrand>},
    {"apoissonrand", build<apoissonrand>},
    {"igaussrand", build<igaussrand>},
    {"kgaussrand", build<kgaussrand>},
    {"agaussrand", build<agaussrand>},
    {"gain", build<gain>},
    {"balance", build<balance>},
    {"compressor", build<compressor>},
    {"gettune", build<gettune>},
    {"settune", build<settune>},
    {"cpsmidi", build<cpsmidi>},
    {"cpsoct", build<cpsoct>},
    {"cpspch", build<cpspch>},
    {"midicps", build<midicps>},
    {"midioct", build<midioct>},
    {"midipch", build<midipch>},
    {"octpch", build<octpch>},
    {"octcps", build<octcps>},
    {"octmidi", build<octmidi>},
    {"pchcps", build<pchcps>},
    {"pchmidi", build<pchmidi>},
    {"pchoct", build<pchoct>},
    {"+", build<Kplus>},
    {"-", build<Kmin>},
    {"*", build<Kmaal>},
    {"/", build<Kdeel>},
    {"%", build<Kmodulo>},
    {"<", build<Kkleinerdan>},
    {"<=", build<Kkleinergelijkdan>},
    {">", build<Kgroterdan>},
    {">=", build<Kgrotergelijkdan>},
    {"==", build<Kisgelijkaan>},
    {"!=", build<Kisnietgelijkaan>},
    {"&", build<Kand>},
    {"^", build<Kpow>},
    {"|", build<Kor>},
    {"&&", build<Ken>},
    {"||", build<Kof>},
    {"<<", build<Kshiftl>},
    {">>", build<Kshiftr>},
    {"!", build<Kniet>},
    {"->", build<Kimplicatie>},
    {"abs", build<Kabs>},
    {"acos", build<Kacos>},
    {"asin", build<Kasin>},
    {"atan", build<Katan>},
    {"atan2", build<Katan2>},
    {"ampdb", build<ampdb>},
    {"ceil", build<Kceil>},
    {"cos", build<Kcos>},
    {"dbamp", build<dbamp>},
    {"exp", build<Kexp>},
    {"floor", build<Kfloor>},
    {"frac", build<frac>},
    {"int", build<Int>},
    {"log", build<Klog>},
    {"log10", build<Klog10>},
    {"max", build<Kmax>},
    {"min", build<Kminimum>},
    {"pow", build<Kpower>},
    {"rand", build<Krand>},
    {"sgn", build<sgn>},
    {"sqrt", build<Ksqrt>},
    {"sin", build<Ksin>},
    {"tan", build<Ktan>},
    {"E", build<KE>},
    {"PI", build<KPI>},
    {"OSCparam", build<OSCparam>},
    {"HTTParam", build<HTTParam>},  // port 80, the default web server, "/orv/HTTParam.php"
    {"Apollo", build<Apollo>},
};
// Taken from the array itself, so an added or removed row changes the search range without a
// second edit.
const int factoryRowCount = sizeof factoryRows / sizeof factoryRows[0];

// Null by default, which makes giveobject skip it. Once set, it sees every non-null type name
// first and can stand in for a built-in class; by returning null it lets the name go on to the
// tables.
TestFactoryFn testFactory = nullptr;

// The caller owns the object returned. Names are compared exactly, including case, so "Apollo"
// matches and "apollo" does not.
Baseclass* giveobject(const char* type, char* folder) {
    // Needed before the loops, because strcmp on a null pointer is undefined.
    if (!type) return nullptr;
    if (testFactory)
        if (Baseclass* b = testFactory(type)) return b;
    // The maker is tested before the name, so a row without one is passed over and the search goes
    // on. A form row with a maker hides a shared row of the same name.
    for (int i = 0; i < formFactoryRowCount; i++)
        if (formFactoryRows[i].make && strcmp(formFactoryRows[i].name, type) == 0)
            return formFactoryRows[i].make(folder);
    // Here the first matching name ends the search even when its maker is null, unlike in the
    // form's rows above. If a name stood in two rows, the later one would never be reached.
    for (int i = 0; i < factoryRowCount; i++)
        if (strcmp(factoryRows[i].name, type) == 0)
            return factoryRows[i].make ? factoryRows[i].make(folder) : nullptr;
    // An unknown name is no error at this level: nothing is thrown, and the caller decides what to
    // try next.
    return nullptr;
}
