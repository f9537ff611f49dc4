// Shared helpers of the test suite: the game's state as loaded, games played
// in-process, a steering bot, and the built program run on a pipe.
#pragma once

#include <string>
#include <vector>

#include "game.h"

// Puts every game variable back to its load-time zero and the generator back
// to its unseeded sequence, as if the program had just started.
void LoadState();

// Runs the main loop in-process on the fake platform with the given keys, at
// most maxFrames frames; returns everything Draw wrote.
std::string PlayFrames(const std::string &keys, int maxFrames);

// Splits recorded output into frames on the clear sequence; text before the
// first clear sequence is dropped.
std::vector<std::string> SplitFrames(const std::string &output);

// A key script that, played from the start, eats `fruits` fruits without the
// head ever running into its tail. Leaves the game state where the script ends.
std::string SteerKeys(int fruits);

struct Finished {
  std::string output; // all the program wrote to standard output
  int status;         // wait status, as waitpid gives it
};

// Runs the built program with `input` on a pipe as its standard input and its
// standard output on another pipe; kills it after timeoutSeconds.
Finished RunOnPipe(const std::string &input, int timeoutSeconds);
