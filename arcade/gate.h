// What the gate's parts share: its settings and log, its output to the
// user's terminal, the places that count games and watchers, and the two
// sides of watching (shown.cpp in a player's gate, watch.cpp in a
// watcher's).
#pragma once

#include <csignal>
#include <cstddef>

#include <poll.h>
#include <sys/types.h>

#include "terminal.h"

// The lines the gate says, each on a line of its own.
extern const char cannot[];     // the session cannot be served now, whatever the cause
extern const char silentLine[]; // the user's terminal has taken or answered nothing for silentNs

constexpr long long silentNs = 30000000000LL;  // a terminal may take or answer nothing this long
constexpr long long farewellNs = 2000000000LL; // a terminal's time to take a last line
constexpr std::size_t frameMax = 1 << 16;      // the most of a game's output relayed at once

long long NowNs();

volatile extern sig_atomic_t
    hangUps; // a hang-up (the user's side, or the arcade stopping) has come
volatile extern sig_atomic_t resized; // the user's terminal may have a new size
extern int woken; // a pipe's end, readable once a signal has come: the relay waits on it

// Notes SIGHUP and SIGTERM in hangUps, and wakes woken on each; false with
// errno when it cannot. TakeResizes notes SIGWINCH in resized, and wakes
// woken. DrainWoken reads woken empty.
bool TakeSignals();
void TakeResizes();
void DrainWoken();

// Sorts the user's input data[0, length) into the answers to the game's
// requests and keys (everything else): puts the keys in keys (room for
// length + maxAnswer bytes), their count in keysLength, and how many
// answers came in answers. The start of an answer at its end is kept for
// the next input.
void SeparateAnswers(const char *data, std::size_t length, char *keys, std::size_t &keysLength,
                     int &answers);

// The whole number the arcade's configuration gives name, or fallback when it
// gives none or something else; -1 for "none".
long Setting(const char *name, long fallback);

// The text the configuration gives name, or fallback.
const char *Text(const char *name, const char *fallback);

// Writes what failed to the system's log, which escapes what it must; the
// error is errno's, or none when 0.
void Log(const char *what, const char *path, int error);

// Waits up to ns for fd to be ready for events; false when it is not.
bool Ready(int fd, short events, long long ns);

// Writes data[0, length) to the user, waiting up to patienceNs for room;
// what the user's terminal has not taken by then is dropped.
void Put(const char *data, std::size_t length, long long patienceNs);

// Writes line to the user and a line end in the terminal's own way.
void Say(const char *line);

// The line the gate says when it ends a session for want of a key, for a
// limit of idleS seconds: "no key for ... ; <what> has ended."
const char *IdleLine(long idleS, const char *what);

// The user's address as the limits from one address count it, into name:
// an IPv4 address as it is, an IPv6 address by its /64, which one host
// usually has whole; "unknown" when sshd gives none.
void CountedAddress(char *name, std::size_t size);

// A place taken: its file's path and the descriptor that holds its lock.
struct Place {
  char path[4096];
  int fd = -1;
  long number = -1; // which of the places it is, from 0
};

// Removes the files of places no process holds, and those that show the
// games of places gone: those left by a gate killed outright, which had no
// chance to remove its own. False with errno when the folder cannot be
// read.
bool Sweep(const char *folder);

// Takes one of count places called folder/name-0, folder/name-1, ...: an
// exclusive lock on its file, held while this process lives, whatever way it
// ends. 1 when taken, 0 when every place is taken, -1 with errno when a
// place's file cannot be opened. A place's last holder removes its file.
int TakePlace(const char *folder, const char *name, long count, Place &place);

// Gives back a place TakePlace took, if it did.
void GivePlace(Place &place);

// Takes the places of one more game or watcher: one of perAddress places
// fromName-ADDRESS-N for the user's address (-1: no limit), then one of
// count places allName-N (-1: no limit), in folder. The line to refuse with
// when either is full (tooMany, full) or cannot be taken (cannot, and what
// failed is logged), or nullptr once both are held.
const char *TakePlaces(const char *folder, const char *fromName, long perAddress,
                       const char *allName, long count, Place &fromAddress, Place &inAll,
                       const char *tooMany, const char *full);

// A player's gate shows its game to watchers (shown.cpp): the game's output,
// as the player's terminal gets it, goes to each watcher that asks, through
// a socket of its place's number in the places' folder. Whatever fails there
// fails for the watchers alone.
//   ShowStart   the game in the place numbered number has started, as pid
//   ShowPollFds puts in fds what the relay polls for the watchers (at most
//               showPollMax); ShowPolled acts on what came of them
//   ShowDueNs   when ShowTick must run next, or -1
//   ShowFrame   the game has written data[0, length), its score now score
//   ShowEnd     the game has ended: its watchers are let go
constexpr int showPollMax = 21;
void ShowStart(const char *folder, long number, pid_t pid);
int ShowPollFds(struct pollfd *fds);
void ShowPolled(const struct pollfd *fds, int count);
long long ShowDueNs();
void ShowTick(long long now);
void ShowFrame(const char *data, std::size_t length, long score);
void ShowEnd();

// Keeps the score a game ended with among the arcade's high scores
// (scores.cpp), if it is among the ten best, and, where its player is still
// there (ask), asks for their initials first and then shows the ten best,
// the player's row marked, below the game's last frame. What fails is
// logged, and the player reads a line that says so.
void KeepScore(long score, bool ask);

// A watcher's session (watch.cpp), once its terminal is known to be one: the
// exit status, with farewell the line to say once its places are given
// back, or nullptr.
int Watch(const char *&farewell, Place &fromAddress, Place &inAll);
