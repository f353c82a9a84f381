/*
 * Copies a text and walks through it with one moving position, handing out tokens as offsets into
 * the copy.
 */
#include "StringTokenizer.h"

#include <cstring>

StringTokenizer::StringTokenizer(const char* source, char delim) : delimiter(delim), position(0) {
    if (!source) source = "";
    length = (int)strlen(source);
    text = new char[length + 1];
    memcpy(text, source, (size_t)length + 1);
}

StringTokenizer::~StringTokenizer() { delete[] text; }

void StringTokenizer::nextToken(int& start, int& len) {
    while (position < length && text[position] == delimiter) position++;
    if (position == length) {
        start = len = 0;
        return;
    }
    start = position;
    while (position < length && text[position] != delimiter) position++;
    len = position - start;
}

int StringTokenizer::countTokens() {
    int count = 0;
    // A token is counted where it begins, independent of position: "a  b" with a blank as
    // delimiter gives 2, and delimiters alone give 0.
    for (int i = 0; i < length; i++)
        if (text[i] != delimiter && (i == 0 || text[i - 1] == delimiter)) count++;
    return count;
}
