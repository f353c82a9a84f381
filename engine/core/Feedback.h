// The editor feedback ring, drained by "_getkouts".
#pragma once

// Drain the ring into out as "%d,%d," pairs (at most about 1000 characters).
void getFeedback(char* out);
// "_loadon": forget everything queued.
void feedbackClear();
