// The arcade's high scores, kept in SQLite: the database that
// WRAPTAIL_ARCADE_SCORES names (in the write-ahead log's mode, so that games
// ending at once wait their turn to write, up to busyMs, and readers never
// wait), by the sqlite3 program, which the player's gate runs with a script
// on its standard input. Every score that makes the ten best as its game
// ends is kept, in the table scores, at once, in the one transaction that
// finds it does: what a player is told is kept is kept, whatever other
// games end at the same moment. The ten best are the highest, the earlier
// ended first among equal ones.
//
// What goes into a script is the gate's own: numbers, and initials of
// three letters A to Z. Whatever fails (no database, one that cannot be
// read or written, one that is not a database) is logged with what sqlite3
// said, and the player reads one line that says the table could not be
// kept; the game's end goes on as before.
#pragma once

// Keeps the score a game ended with among the arcade's high scores, if it
// is among the ten best, and, where its player is still there (ask), asks
// for their initials and then shows the ten best as the game ended, the
// player's row marked, below the game's last frame. What fails is logged, and the player
// reads a line that says so.
void KeepScore(long score, bool ask);
