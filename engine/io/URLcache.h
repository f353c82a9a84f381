// The HTTP download cache: a web address becomes a local file, downloaded
// in the background on a thread per address. One lock guards every slot;
// it is only ever held for short steps (never across a download or a
// join), and the audio thread only tries it.
#pragma once
#include <atomic>
#include <mutex>

#include "Runnable.h"

class URLcacher;

class URLcacher_helper : public Runnable {
public:
    int slot;
    URLcacher* owner;
    char localFile[1024] = {0};
    // Own copies: the slot's address may be freed, the settings changed, the
    // cache reset while this runs.
    char url[1024] = {0};
    char folder[128] = {0};
    int timeoutMs;
    long long maxBytes;

    // Starts the download at once.
    URLcacher_helper(URLcacher* owner, int slot);
    // Stops the download if it still runs and removes its file.
    ~URLcacher_helper() override;
    void run() override;
    bool doURL(const char* url, const char* file, int slot);

private:
    bool failed(const char* why);
    // Hands the slot its entry, unless the slot is no longer this download's.
    void publish(char* entry);
};

class URLcacher {
public:
    static constexpr int SLOTS = 128;
    static constexpr int MAX_ADDRESS = 1023;

    URLcacher_helper* helpers[SLOTS] = {};
    char folder[128] = {0};  // private download folder, made at the first download
    char* urls[SLOTS] = {};
    // Null while downloading, the local path when done, or "_" and the
    // reason when the download failed. Published once by the download thread.
    std::atomic<char*> files[SLOTS] = {};
    std::mutex lock;

    // Bound of every wait of a download (connect aside), in milliseconds.
    int timeoutMs = 10000;
    long long maxBytes = 1LL << 30;

    URLcacher();
    ~URLcacher() { clean(); }
    URLcacher(const URLcacher&) = delete;
    URLcacher& operator=(const URLcacher&) = delete;

    // A plain name unchanged, the local path of a finished download (a copy
    // of this thread's own, valid until its next call), or null when all
    // slots are taken; otherwise throws the cache's text. Without `mayWait`
    // (the audio thread) a cache that is busy this instant counts as still
    // downloading.
    const char* cache(const char* name, bool mayWait = true);
    // Every slot free again; downloads stopped, their files and folder removed.
    void clean();

    // As cache, but a full cache throws too.
    const char* getFile(const char* address);
    void reset() { clean(); }
};

extern URLcacher urlcacher;
