// Shared helpers of the test suite: the game's state as loaded, games played
// in-process, a steering bot, and the built program run on a pipe.
#pragma once

#include <string>
#include <vector>

#include <termios.h>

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

// The built program in a new pseudo-terminal of its own, as a session leader
// with that terminal as its controlling terminal and standard streams.
struct InTerminal {
  int pid;    // the program
  int master; // the terminal's other end: write keys here, read the screen
  int slave;  // kept open by the test, to read the terminal's settings
  struct termios before; // the terminal's settings before the program started
};
InTerminal StartInTerminal(int rows, int columns);

// Reads from fd what arrives until quiet for quietMs (or until totalMs).
std::string ReadFor(int fd, int quietMs, int totalMs);

// Waits up to timeoutMs for pid to end; its wait status, or -1 if it did not.
int WaitFor(int pid, int timeoutMs);
