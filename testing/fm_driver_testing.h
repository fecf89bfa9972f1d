#pragma once
// For tests only: puts every piece of driver state back to its program-start
// value (all zero), as if the program had just been loaded.
void fm_reset_state();
