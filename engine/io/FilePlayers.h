// Sound files played into a patch: audioFromDisk keeps a list of names and
// the end-of-file policy; audioLoaderPlus reads a sound-file loader at any
// speed from 0 to 200 percent, by linear interpolation over 512-frame pieces.
#pragma once
#include <cstdint>

#include "AudioLoader.h"
#include "Baseclass.h"
#include "Containers.h"
#include "EngineServices.h"

class audioLoaderPlus : public Baseclass {
public:
    static constexpr unsigned PIECE = 512;  // frames per buffer pair

    audioLoader* loader;
    float speed = 1.0f;
    float readPos = 511.0f;
    float** bufs;
    int32_t engineRate = 44100;
    int32_t framesProduced = 0;
    int32_t framesValid = 0;
    float lastLeft = 0.0f, lastRight = 0.0f;
    float frac = 0.0f;
    uint32_t index = 0;

    explicit audioLoaderPlus(const char* folder);
    ~audioLoaderPlus() override;
    audioLoaderPlus(const audioLoaderPlus&) = delete;
    audioLoaderPlus& operator=(const audioLoaderPlus&) = delete;

    // The speed in percent.
    bool kin(float value, unsigned port) override;
    void setsamplerate(unsigned rate) override { engineRate = (int32_t)rate; }
    void aprocess(const float** in, float** out) override;

    // A new file starts: the interpolation begins from silence.
    void restart();

private:
    void interpolated(float** out, float step);
    void refill();
};

class audioFromDisk : public Baseclass {
public:
    static constexpr int MAX_FILES = 128;

    audioLoaderPlus* player;
    StringTokenizer* listTokenizer;
    char* fileNames[MAX_FILES] = {};
    int32_t fileCount = 0;
    int32_t endMode = 0;  // 0 nothing, 1 loop the same file, 2 play the next
    uint32_t sampleRate = 44100;
    float playing = -1.0f;
    int32_t nextFile = -1;
    EngineServices* engine;
    uint32_t objectIndex;

    audioFromDisk(EngineServices* engine, int number);
    ~audioFromDisk() override;
    audioFromDisk(const audioFromDisk&) = delete;
    audioFromDisk& operator=(const audioFromDisk&) = delete;

    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void setbuffersize(unsigned n) override;
    void setsamplerate(unsigned rate) override;
    bool isA_Osc() override { return true; }
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

    // On the audio thread: the block's frame count and the play time leave
    // control outputs 0 and 1 at once.
    virtual void callTopEngine(float value, float time);

private:
    // As input 0: 0 stops, 1 .. fileCount plays that file from its start,
    // any other number throws.
    void play(int number);
    bool onAudioThread() const;
    void reset();
    void addName(const char* name, int length);
    void takeList(const char* text);
    float playTime() const;
};
