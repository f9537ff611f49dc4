// A watcher's session, the gate of the account watch: the list of the games
// being played now, kept current, and the game chosen by its number shown
// live, as its player's terminal gets it (broadcast.cpp sends it). Nothing the
// watcher types or its terminal answers goes to a game: its gate reads
// nothing from its watchers. The session has a screen of its own (the
// terminal's alternate screen), and the terminal is given back as found.
//
// On the list, a game's number and Enter watch it, q leaves. Watching, q
// goes back to the list; once the game has ended its last frame stays, with
// a line below it, until a key goes back to the list. A terminal that has
// not answered the game's last requests is behind, and gets none of the game
// until it has caught up. A session with no key for the idle time, or whose
// terminal takes or answers nothing for silentNs, ends.
#pragma once

#include "session.h"

// Shows the list and the games chosen on the watcher's raw terminal, on a
// screen of the session's own, until the session ends: as Account's run.
bool Watch(long number, Ending &why);
