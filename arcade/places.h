// The places that count the arcade's sessions, and every name under its run
// folder (settings.run). A place is a file there that a session holds an
// exclusive lock on while it lives, whatever way it ends; counting a kind
// of session is taking one of its numbered places. The names:
//   game-N, from-ADDRESS-N              a game's places: among all games, and
//                                       among those from its address
//   watcher-N, watcher-from-ADDRESS-N   a watcher's, likewise
//   shown-N, shown-N.about              the socket that shows the game of
//                                       place game-N to watchers, and its
//                                       description (broadcast.cpp)
//   shown-N.about.new                   its description being written anew
//   log                                 the arcade's log where the system has
//                                       none, a pipe its start reads (log.cpp)
#pragma once

#include <cstddef>

// The names of the places, before their numbers.
constexpr char gamePlace[] = "game";                // among all games
constexpr char gameFromPlace[] = "from";            // among the games from one address
constexpr char watcherPlace[] = "watcher";          // among all watchers
constexpr char watcherFromPlace[] = "watcher-from"; // among the watchers from one address

// A place taken: its file's path and the descriptor that holds its lock.
struct Place {
  char path[4096];
  int fd = -1;
  long number = -1; // which of the places it is, from 0
};

// How a kind of session is counted: among those from one address, at most
// perAddress places fromName-ADDRESS-N, and among all, at most count places
// allName-N (either noLimit), with the line that refuses one more of each.
struct PlaceKind {
  const char *fromName;
  long perAddress;
  const char *tooMany;
  const char *allName;
  long count;
  const char *full;
};

// Removes the files of places no process holds, and those that show the
// games of places gone: those left by a gate killed outright, which had no
// chance to remove its own. False with errno when the folder cannot be
// read.
bool Sweep();

// Takes the places of one more session of kind. The line to refuse with
// when either is full (kind's tooMany or full) or cannot be taken (cannot,
// and what failed is logged), or nullptr once both are held.
const char *TakePlaces(const PlaceKind &kind, Place &fromAddress, Place &inAll);

// Gives back a place TakePlaces took, if it did; its last holder removes
// its file.
void GivePlace(Place &place);

// The path of the socket that shows game number (ending "") or of its
// description (ending ".about"), into out; false when it does not fit.
bool ShownPath(char *out, std::size_t size, long number, const char *ending);

// The path of the arcade's own log, into out; false when it does not fit.
bool LogPath(char *out, std::size_t size);

// Whether name is one of the shown-N names, with N in number, and about set
// when it is the description shown-N.about.
bool ShownName(const char *name, long &number, bool &about);

// The user's address as the limits from one address count it, into name:
// an IPv4 address as it is, an IPv6 address by its /64, which one host
// usually has whole; "unknown" when sshd gives none.
void CountedAddress(char *name, std::size_t size);
