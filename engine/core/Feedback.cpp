#include "Feedback.h"

// The ring comes with the widgets issue.
void getFeedback(char* out) { out[0] = 0; }
void feedbackClear() {}
