// One session of the arcade's, whichever account it is of: its places
// taken, the user's terminal made raw, the session run, everything given
// back, and a last line that says why it ended, where the gate ended it.
#pragma once

#include "places.h"

// Why a session ends, when the gate ends it.
enum Ending {
  notEnded, // the gate has not ended it: it goes on, or ended of its own accord
  left,     // the user left it (a watcher's q)
  hungUp,   // the user's side hung up, or the arcade is stopping
  idle,     // no key for the idle time
  gone,     // the user's terminal took or answered nothing for silentNs
};

// What a session of one account is.
struct Account {
  const char *name; // the account's, for the log
  PlaceKind places; // how its sessions are counted
  const char *what; // what has ended, in the lines that say so: "the game", "watching"
  // Runs the session on the raw terminal, in the place numbered number (or
  // -1), until it ends: why the gate ended it in why; false when it could
  // not start, what failed logged.
  bool (*run)(long number, Ending &why);
};

// Serves one session of account, the user's terminal known to be one: the
// exit status. Whatever fails, the user reads the session or a line that
// says why not; what failed goes to the log.
int Serve(const Account &account);
