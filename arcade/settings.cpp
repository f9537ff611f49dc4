/*
 * Fills the one settings object from environment variables, driven by two tables whose rows pair a
 * variable with a member pointer and a default. ReadSettings walks both, passing numbers through
 * NumberOf and taking texts as they stand. Until it has run, settings holds zeros and null
 * pointers.
 */
#include "settings.h"

#include <cstdlib>
#include <cstring>
#include <limits>

Settings settings;

namespace {

constexpr long unbounded = std::numeric_limits<long>::max(); // no most

// A number's row: its variable, its field, its default, what "none" means,
// and its least and most.
struct Number {
  const char *name;
  long Settings::*field;
  long fallback;
  // Returned without the bounds applied, which lets noLimit, -1, stand in rows whose least is 0.
  long none;
  long least;
  long most;
};

const Number numbers[] = {
    {"WRAPTAIL_ARCADE_GAMES", &Settings::games, 200, noLimit, 0, unbounded},
    {"WRAPTAIL_ARCADE_PER_ADDRESS", &Settings::perAddress, 4, noLimit, 0, unbounded},
    {"WRAPTAIL_ARCADE_IDLE", &Settings::idleS, 300, 300, 1, unbounded},
    {"WRAPTAIL_ARCADE_WATCHERS", &Settings::watchers, 200, noLimit, 0, unbounded},
    {"WRAPTAIL_ARCADE_WATCHERS_PER_ADDRESS", &Settings::watchersPerAddress, 4, noLimit, 0,
     unbounded},
    {"WRAPTAIL_ARCADE_WATCHERS_PER_GAME", &Settings::watchersPerGame, 20, watchersPerGameMost, 0,
     watchersPerGameMost},
};

// A text's row: its variable, its field and its default.
struct Text {
  const char *name;
  const char *Settings::*field;
  const char *fallback;
};

const Text texts[] = {
    {"WRAPTAIL_ARCADE_RUN", &Settings::run, "/run/wraptail-arcade"},
    {"WRAPTAIL_ARCADE_GAME", &Settings::game, "/usr/games/wraptail"},
    {"WRAPTAIL_ARCADE_SCORES", &Settings::scores, "/var/lib/wraptail-arcade/scores/scores.db"},
};

// The value of row's variable, as ReadSettings says.
long NumberOf(const Number &row) {
  const char *value = std::getenv(row.name);
  // Empty counts as missing: the loop below would otherwise make it 0, which a row whose least is
  // 0 accepts.
  if (value == nullptr || *value == '\0')
    return row.fallback;
  if (std::strcmp(value, "none") == 0)
    return row.none;
  long number = 0;
  for (const char *c = value; *c != '\0'; c++) {
    // Tested before each digit is added, so number ends at 1000000009 at most, which a 32-bit long
    // holds.
    if (*c < '0' || *c > '9' || number > 100000000)
      return row.fallback;
    number = number * 10 + (*c - '0');
  }
  if (number < row.least)
    return row.fallback;
  return number > row.most ? row.most : number;
}

} // namespace

void ReadSettings() {
  for (const Number &row : numbers)
    settings.*row.field = NumberOf(row);
  for (const Text &row : texts) {
    const char *value = std::getenv(row.name);
    // The pointer getenv gave is kept, not a copy, so the variable must not be changed afterwards.
    settings.*row.field = value != nullptr ? value : row.fallback;
  }
}
