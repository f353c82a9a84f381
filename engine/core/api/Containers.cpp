/*
 * Cuts texts into tokens, queues error texts under a lock and hands out audio blocks. The
 * tokenizer works on its own copy and returns offsets into it, moving position forward until the
 * next reset. The text queue is a 16-slot ring in which equal indices mean empty. The block pool
 * takes no lock and keeps its indices stable while it grows.
 */
#include "Containers.h"

#include <cstdio>

StringTokenizer::StringTokenizer(const char* source, char delim)
    : text(nullptr), delimiter(delim), length(0), position(0) {
    reset(source);
}

StringTokenizer::~StringTokenizer() { delete[] text; }

// The old copy is freed before source is read, so source must not point into this tokenizer's own
// text.
void StringTokenizer::reset(const char* source) {
    delete[] text;
    text = nullptr;
    length = 0;
    position = 0;
    if (!source) return;
    length = (int)strlen(source);
    text = new char[length + 1];
    memcpy(text, source, (size_t)length + 1);
}

// The token is not terminated in the text; it runs to the next delimiter or the end. With "ab  cd"
// and a space as delimiter, the first call returns 0 and leaves position at 3; the second skips
// one more space and returns 4.
int StringTokenizer::nextToken() {
    if (!text) return -1;
    while (position < length && text[position] == delimiter) position++;
    if (position >= length) return -1;
    int start = position;
    while (position < length && text[position] != delimiter) position++;
    if (position < length) position++;  // past the delimiter that ends it
    return start;
}

int StringTokenizer::countTokens() {
    if (!text) return 0;
    int n = 0;
    bool inToken = false;
    for (int i = 0; i < length; i++) {
        if (text[i] == delimiter) inToken = false;
        else if (!inToken) { inToken = true; n++; }
    }
    return n;
}

// Quotes let a token hold delimiters: for the text "a b" c the first call gives start 1 and length
// 3 and moves position to 6. Length 0 means either the end, with start 0, or an empty quoted
// token, with start at least 1.
void StringTokenizer::nextTokenQuote(int& start, int& len) {
    start = 0;
    len = 0;
    if (!text) return;
    while (position < length && text[position] == delimiter) position++;
    if (position >= length) return;
    if (text[position] == '"') {
        int s = position + 1;
        int e = s;
        while (e < length && text[e] != '"') e++;
        start = s;
        len = e - s;
        position = e < length ? e + 1 : e;
        if (position < length && text[position] == delimiter) position++;
        return;
    }
    int s = position;
    while (position < length && text[position] != delimiter) position++;
    start = s;
    len = position - s;
    if (position < length) position++;
}

static const char kLongErrorSuffix[] =
    "-Plugin Error: error message longer than 255 characters!! Orv will probably crash at exit; please fix and restart Orv!!";

StringVector::StringVector() {
    memset(texts, 0, sizeof texts);
    memset(ids, 0, sizeof ids);
}

void StringVector::addItem(const char* text, unsigned short id) {
    if (!text) return;
    std::lock_guard<std::mutex> g(lock);
    for (unsigned short i = readIndex; i != writeIndex; i = (unsigned short)((i + 1) % 16))
        if (ids[i] == id) return;  // one queued text per object
    unsigned short slot = writeIndex;
    // One slot stays free to tell full from empty. With readIndex 0 and writeIndex 15 the ring is
    // full, so the new text replaces slot 14 and writeIndex stays.
    bool full = (unsigned short)((writeIndex + 1) % 16) == readIndex;
    if (full) slot = (unsigned short)((writeIndex + 15) % 16);  // overwrite the newest
    size_t n = strlen(text);
    if (n < 255) {
        memcpy(texts[slot], text, n + 1);
    } else {
        memcpy(texts[slot], text, 133);
        // 133 + suffix fits: the suffix is 120 characters long.
        snprintf(texts[slot] + 133, sizeof texts[slot] - 133, "%s", kLongErrorSuffix);
    }
    ids[slot] = id;
    if (!full) writeIndex = (unsigned short)((writeIndex + 1) % 16);
}

// The caller's buffer needs room for 255 bytes; it is left untouched when the queue is empty.
int StringVector::getItem(char* out) {
    int id;
    {
        std::lock_guard<std::mutex> g(lock);
        if (readIndex == writeIndex) return -1;
        strcpy(out, texts[readIndex]);
        id = ids[readIndex];
        readIndex = (unsigned short)((readIndex + 1) % 16);
    }
    for (char* p = out; *p; p++)
        if (*p == '\n') *p = ' ';
    return id;
}

void StringVector::clear() {
    std::lock_guard<std::mutex> g(lock);
    writeIndex = readIndex = 0;
}

bool StringVector::empty() {
    std::lock_guard<std::mutex> g(lock);
    return readIndex == writeIndex;
}

BufferVector::BufferVector() : count(1), capacity(8), length(512) {
    entries = new Entry[capacity];
    entries[0].data = new float[length]();
    entries[0].inUse = 0;
    entries[0].index = 0;
}

BufferVector::~BufferVector() {
    for (unsigned i = 0; i < count; i++) delete[] entries[i].data;
    delete[] entries;
}

int BufferVector::getbuffer() {
    // Starts at 1, so the shared zero block is never handed out. A reused buffer still holds its
    // old samples.
    for (unsigned i = 1; i < count; i++) {
        if (entries[i].inUse == 0) {
            entries[i].inUse = 1;
            return (int)i;
        }
    }
    if (count == capacity) {
        Entry* bigger = new Entry[capacity * 2];
        // Only the entries move; the float blocks stay where they are, so data pointers already
        // taken remain valid.
        for (unsigned i = 0; i < count; i++) bigger[i] = entries[i];
        delete[] entries;
        entries = bigger;
        capacity *= 2;
    }
    entries[count].data = new float[length]();
    entries[count].inUse = 1;
    entries[count].index = (int)count;
    return (int)count++;
}

// Replaces every block, so pointers from bufferAt must be fetched again; indices and inUse marks
// survive.
void BufferVector::reallocate(unsigned newLength) {
    if (newLength < 512) newLength = 512;  // never shorter than the starting block
    for (unsigned i = 0; i < count; i++) {
        delete[] entries[i].data;
        entries[i].data = new float[newLength]();
    }
    length = newLength;
}

float atoff(const char* text) { return (float)atof(text); }
