// The editor feedback ring (its storage and writers live with DummyGUI in
// Widgets.h), as the interpreter reaches it.
#pragma once

// "_getkouts": drain the ring into out as "%d,%d," pairs (a little over
// 999 characters at most; the rest stays queued).
void getFeedback(char* out);
// "_loadon": forget everything queued.
void feedbackClear();
