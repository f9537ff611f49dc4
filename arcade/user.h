// The user's side of a session, as every gate meets it: their terminal on
// standard input and output (taken raw and given back as found, written to
// without ever waiting long, its keys read apart from its answers to the
// game's requests) and the signals that end or resize the session, which
// wake the gate through a pipe.
#pragma once

#include <csignal>
#include <cstddef>

#include <poll.h>

#include "terminal.h"

// The session cannot be served now, whatever the cause: the gate's one line
// for what failed on its side.
extern const char cannot[];

constexpr long long silentNs = 30000000000LL;  // a terminal may take or answer nothing this long
constexpr long long farewellNs = 2000000000LL; // a terminal's time to take a last line

// Nanoseconds on the monotonic clock.
long long MonotonicNs();

// Waits up to ns for fd to be ready for events; false when it is not.
bool Ready(int fd, short events, long long ns);

volatile extern sig_atomic_t hangUps; // a hang-up (the user's side, or the arcade stopping) came
volatile extern sig_atomic_t resized; // the user's terminal may have a new size
extern int woken; // a pipe's end, readable once a signal has come: the gate waits on it

// Notes SIGHUP and SIGTERM in hangUps, and wakes woken on each; false with
// errno when it cannot. TakeResizes notes SIGWINCH in resized, and wakes
// woken. DrainWoken reads woken empty.
bool TakeSignals();
void TakeResizes();
void DrainWoken();

// Makes the user's terminal raw, and its output non-blocking, so that the
// gate never waits on it; false with errno when its settings cannot be
// read. GiveTerminal gives it back as TakeTerminal found it.
bool TakeTerminal();
void GiveTerminal();

// What the user's terminal sent in one read: all of it in data[0, length),
// and sorted, its keys (everything but the answers to the game's requests)
// in keys[0, keyCount), and its whole answers, how many and their bytes in
// answered[0, answeredLength). The start of an answer at its end is kept
// for the next read.
struct Input {
  char data[4096];
  std::size_t length;
  char keys[maxAnswer + sizeof data];
  std::size_t keyCount;
  int answers;
  char answered[maxAnswer + sizeof data];
  std::size_t answeredLength;
};

// Reads what the user's terminal has sent into input, without waiting
// (nothing, when it has sent nothing); false once the user's side has gone.
bool ReadInput(Input &input);

// Writes data[0, length) to the user, waiting up to patienceNs for room;
// what the user's terminal has not taken by then is dropped. True when it
// took all of it.
bool Put(const char *data, std::size_t length, long long patienceNs);

// Tell writes text to the user, Say a line and a line end in the terminal's
// own way; each waits up to farewellNs.
void Tell(const char *text);
void Say(const char *line);
