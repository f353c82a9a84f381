// Engine side of the preset manager.
#pragma once
class Baseclass;

// The engine tells a preset manager that object `number` was deleted.
void presetForgetObject(Baseclass* presetManager, int number);
