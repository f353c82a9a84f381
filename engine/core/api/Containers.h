// Small containers shared by the engine and the objects.
#pragma once
#include <cstring>
#include <cstdlib>
#include <mutex>

// Growable pointer list; a persistent list keeps every index stable
// (a removed entry leaves a null slot that the next add fills).
template <class T>
class VectorPersistent {
public:
    T* data;
    unsigned capacity;
    unsigned count;
    int persistent;

    explicit VectorPersistent(bool persistentList = false)
        : data(new T[2]()), capacity(2), count(0), persistent(persistentList ? 1 : 0) {}
    ~VectorPersistent() { delete[] data; }
    VectorPersistent(const VectorPersistent&) = delete;
    VectorPersistent& operator=(const VectorPersistent&) = delete;

    int addElement(T item) {
        int i = nextIndex();
        if ((unsigned)i < count) {
            data[i] = item;
            holes--;
            return i;
        }
        data[count++] = item;
        if (count >= capacity) grow();
        return (int)count - 1;
    }
    // The index the next addElement takes.
    int nextIndex() {
        if (persistent && holes > 0) {
            for (unsigned i = 0; i < count; i++)
                if (data[i] == nullptr) return (int)i;
            holes = 0;
        }
        return (int)count;
    }
    void removeElementAt(int i) {
        if (i < 0 || (unsigned)i >= count) return;
        if (persistent) {
            if (data[i]) holes++;
            data[i] = nullptr;
            return;
        }
        for (unsigned j = (unsigned)i; j + 1 < count; j++) data[j] = data[j + 1];
        count--;
        data[count] = nullptr;
    }
    int indexOf(T item) const {
        for (unsigned i = 0; i < count; i++)
            if (data[i] == item) return (int)i;
        return -1;
    }
    void removeElement(T item) { removeElementAt(indexOf(item)); }
    T elementAt(int i) const { return (i < 0 || (unsigned)i >= count) ? nullptr : data[i]; }
    T operator[](int i) const { return elementAt(i); }
    int size() const { return (int)count; }
    void removeAll() { for (unsigned i = 0; i < count; i++) data[i] = nullptr; count = 0; holes = 0; }

private:
    unsigned holes = 0;  // null slots of a persistent list, so a full list is not searched

    void grow() {
        T* bigger = new T[capacity * 2]();
        for (unsigned i = 0; i < count; i++) bigger[i] = data[i];
        delete[] data;
        data = bigger;
        capacity *= 2;
    }
};

// One-character-delimiter tokenizer that reports tokens as offsets.
class StringTokenizer {
public:
    char* text;
    char delimiter;
    int length;
    int position;

    StringTokenizer(const char* source, char delim);
    ~StringTokenizer();
    StringTokenizer(const StringTokenizer&) = delete;
    StringTokenizer& operator=(const StringTokenizer&) = delete;
    void reset(const char* source);     // take a new text, position 0
    int nextToken();                    // offset of the next token, or -1
    int countTokens();                  // tokens in the whole text
    void nextTokenQuote(int& start, int& len);
};

// The engine's bounded error queue: at most 15 texts, one per object.
class StringVector {
public:
    char texts[16][255];
    unsigned short ids[16];
    unsigned short writeIndex = 0;
    unsigned short readIndex = 0;
    std::mutex lock;

    StringVector();
    void addItem(const char* text, unsigned short id);
    int getItem(char* out);   // id of the oldest text copied to out, or -1
    void clear();             // both indices to 0
    bool empty();
};

// Pool of audio block buffers; entry 0 is the shared block of zeros.
class BufferVector {
public:
    struct Entry { float* data; int inUse; int index; };
    Entry* entries;
    unsigned count;
    unsigned capacity;
    unsigned length;   // floats per buffer

    BufferVector();
    ~BufferVector();
    BufferVector(const BufferVector&) = delete;
    BufferVector& operator=(const BufferVector&) = delete;
    int getbuffer();
    void reallocate(unsigned newLength);  // every buffer gets max(newLength, 512) floats, zeroed
    float* bufferAt(int i) { return entries[i].data; }
};

float atoff(const char* text);
