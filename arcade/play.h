// A player's session: the game run in a terminal of its own, under limits
// on its memory and processes and with an environment of nothing but a
// plain TERM and a seed for its fruits of its own, and a relay between that
// terminal and the player's. The relay is there to see keys: the game asks
// the player's terminal where its cursor is every few frames, and those
// answers come in as the keys do, so only what is not an answer counts as a
// key. The game takes a key a turn, and the relay lets no more than a few
// wait for it: keys typed far ahead of the game (a paste of a whole game's
// steering) are dropped, so a game is played by watching its board. A game with no key for the
// idle time is ended with a line that says so. What the game writes goes to
// its watchers too (broadcast.cpp), and once it has ended its score is kept
// (scores.cpp).
//
// The relay never waits on the player. It holds at most the frame the
// player's terminal has not taken yet, and reads no more of the game until
// it has, so the game finds the player's terminal as slow as it is. A game
// whose player's terminal takes nothing, or answers none of the game's
// requests, for silentNs is ended: its link or its client is dead. A frame
// that the game makes in several writes goes to the player in one (one ssh
// packet), gathered for up to gatherNs; terminal.h says how its writes end.
//
// The game runs in a session of its own, whose process group has no parent
// in it: the terminal's stop signals (Ctrl-Z) are dropped there, so a game
// never stays stopped holding a place with no shell to bring it back.
#pragma once

#include "session.h"

// Plays the game on the player's raw terminal, shown to watchers as the
// place numbered number (none if -1), and keeps its score once it has
// ended: as Account's run.
bool Play(long number, Ending &why);
