#include "Presets.h"

// The preset manager comes with the widgets issue.
void presetForgetObject(Baseclass*, int) {}
