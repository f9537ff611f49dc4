// The game as the program has just been loaded, for tests of the rules.
#pragma once

// Puts every game variable back to its load-time zero and the generator back
// to its unseeded sequence, as if the program had just started.
void LoadState();
