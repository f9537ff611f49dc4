// The arcade's settings: the environment that its sshd_config sets for every
// session (SetEnv), which no client can change, read once as the gate
// starts. Each is a row of the table in settings.cpp, with its default and
// its bounds; a new one is a field here, a row there, a word in
// sshd_config's SetEnv line and a row of doc/arcade.md's table of limits.
#pragma once

// The most watchers one game takes, whatever the settings say.
constexpr long watchersPerGameMost = 20;

// A number of places that is no limit at all ("none").
constexpr long noLimit = -1;

// The settings; a place's limit from one address counts an IPv6 address by
// its /64, and behind a proxy every session comes from the proxy's address.
struct Settings {
  long games;              // WRAPTAIL_ARCADE_GAMES: games at once on this host
  long perAddress;         // WRAPTAIL_ARCADE_PER_ADDRESS: games at once from one address
  long idleS;              // WRAPTAIL_ARCADE_IDLE: seconds without a key before a session ends
  long watchers;           // WRAPTAIL_ARCADE_WATCHERS: watchers at once on this host
  long watchersPerAddress; // WRAPTAIL_ARCADE_WATCHERS_PER_ADDRESS: watchers from one address
  long watchersPerGame;    // WRAPTAIL_ARCADE_WATCHERS_PER_GAME: watchers of one game
  const char *run;         // WRAPTAIL_ARCADE_RUN: the folder of the places and shown games
  const char *game;        // WRAPTAIL_ARCADE_GAME: the program a player plays
  const char *scores;      // WRAPTAIL_ARCADE_SCORES: the high scores' database
};

extern Settings settings; // the arcade's settings, once ReadSettings has read them

// Reads every setting from the environment into settings: a number that is
// missing, not a whole number or below its least is its default, one above
// its most is its most, and "none" is what the table says it means.
void ReadSettings();
