// Shared helpers of the test suite: the game's state as loaded, games played
// in-process and a steering bot. Portable: no operating-system code.
#pragma once

#include <string>
#include <vector>

#include "game.h"
#include "load_state.h"

// Runs the main loop in-process on the fake platform with the given keys, at
// most maxFrames frames; returns everything Draw wrote.
std::string PlayFrames(const std::string &keys, int maxFrames);

// Splits recorded output into frames on the clear sequence; text before the
// first clear sequence is dropped.
std::vector<std::string> SplitFrames(const std::string &output);

// A key script that, played from the start, eats `fruits` fruits without the
// head ever running into its tail. Leaves the game state where the script ends.
std::string SteerKeys(int fruits);

// SteerKeys, then one key that turns the head straight back into its tail.
std::string SteerIntoTail(int fruits);
