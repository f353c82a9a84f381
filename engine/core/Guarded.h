// The one catch ladder of calls into objects whose failure goes to the
// error list rather than into a reply.
#pragma once
#include <utility>

#include "TopEngine.h"

// What the error list says of a failure that threw no text.
inline constexpr const char* kUnknownFailure = "Engine:: an object failed with an unknown error.";

// Runs `call`. A thrown text, or `unknownText` for a null text and anything
// else, is queued with `number`; a claim given up (ClaimAbandoned) passes
// on to the scheduler that started the call. `number` is read only when
// the call fails, so it may follow the object the call has reached.
// True when the call returned normally.
template <class Call>
bool guarded(TopEngine& e, const int& number, const char* unknownText, Call&& call) {
    try {
        call();
        return true;
    } catch (ClaimAbandoned&) {
        throw;
    } catch (const char* text) {
        e.addError(text ? text : unknownText, number);
    } catch (...) {
        e.addError(unknownText, number);
    }
    return false;
}

template <class Call>
bool guarded(TopEngine& e, const int& number, Call&& call) {
    return guarded(e, number, kUnknownFailure, std::forward<Call>(call));
}
