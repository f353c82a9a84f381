// OrvLinkMac's tokenizer: splits a text at one delimiter character, runs of
// delimiters counting as one, giving each token as an offset and a length.
#pragma once

class StringTokenizer {
public:
    char* text;      // own copy
    char delimiter;
    int length;
    int position;

    StringTokenizer(const char* source, char delim);
    ~StringTokenizer();
    StringTokenizer(const StringTokenizer&) = delete;
    StringTokenizer& operator=(const StringTokenizer&) = delete;

    // Offset and length of the next token; 0 and 0 when none is left.
    void nextToken(int& start, int& len);
    // Tokens in the whole text.
    int countTokens();
};
