// The HTTP download cache.
#pragma once

class URLcacher {
public:
    // The local file of a downloaded address; throws the cache's texts
    // ("Orv started downloading %s." and the like) while it is not there.
    const char* getFile(const char* address);
    // Forget every entry and remove the downloaded files.
    void reset();
};

extern URLcacher urlcacher;
