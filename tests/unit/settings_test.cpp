// The arcade's settings as the gate reads them from its environment: each
// number's default, "none", its least and its most, and the texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "settings.h"

namespace {

struct Case {
  const char *name;  // the variable
  const char *value; // what the environment gives, or nullptr for nothing
  long expected;     // what the gate takes
  // A pointer to member lets each row name the field it checks, read below as settings.*c.field.
  long Settings::*field;
};

// An empty, negative, half-numeric or too large text gives the default, not an error. Zero is a
// real value for games and watchers per game, but idle time takes neither 0 nor "none" and stays
// at 300. For watchers per game "none" means watchersPerGameMost, not noLimit.
TEST(Settings, NumbersTakeTheirDefaultsNoneAndBounds) {
  const Case cases[] = {
      {"WRAPTAIL_ARCADE_GAMES", nullptr, 200, &Settings::games},
      {"WRAPTAIL_ARCADE_GAMES", "", 200, &Settings::games},
      {"WRAPTAIL_ARCADE_GAMES", "0", 0, &Settings::games},
      {"WRAPTAIL_ARCADE_GAMES", "12", 12, &Settings::games},
      {"WRAPTAIL_ARCADE_GAMES", "none", noLimit, &Settings::games},
      {"WRAPTAIL_ARCADE_GAMES", "-3", 200, &Settings::games},
      {"WRAPTAIL_ARCADE_GAMES", "12x", 200, &Settings::games},
      {"WRAPTAIL_ARCADE_GAMES", "99999999999", 200, &Settings::games},
      {"WRAPTAIL_ARCADE_PER_ADDRESS", nullptr, 4, &Settings::perAddress},
      {"WRAPTAIL_ARCADE_PER_ADDRESS", "none", noLimit, &Settings::perAddress},
      {"WRAPTAIL_ARCADE_IDLE", nullptr, 300, &Settings::idleS},
      {"WRAPTAIL_ARCADE_IDLE", "0", 300, &Settings::idleS},
      {"WRAPTAIL_ARCADE_IDLE", "none", 300, &Settings::idleS},
      {"WRAPTAIL_ARCADE_IDLE", "12", 12, &Settings::idleS},
      {"WRAPTAIL_ARCADE_WATCHERS", nullptr, 200, &Settings::watchers},
      {"WRAPTAIL_ARCADE_WATCHERS_PER_ADDRESS", "none", noLimit, &Settings::watchersPerAddress},
      {"WRAPTAIL_ARCADE_WATCHERS_PER_GAME", nullptr, 20, &Settings::watchersPerGame},
      {"WRAPTAIL_ARCADE_WATCHERS_PER_GAME", "0", 0, &Settings::watchersPerGame},
      {"WRAPTAIL_ARCADE_WATCHERS_PER_GAME", "25", watchersPerGameMost, &Settings::watchersPerGame},
      {"WRAPTAIL_ARCADE_WATCHERS_PER_GAME", "none", watchersPerGameMost,
       &Settings::watchersPerGame},
  };
  for (const Case &c : cases) {
    // setenv needs a string, so a null value stands for a variable that is absent, a case apart
    // from the empty one.
    if (c.value == nullptr)
      unsetenv(c.name);
    else
      setenv(c.name, c.value, 1);
    // Refills the shared settings from the environment, so it must run after the variable is set
    // and before the field is read.
    ReadSettings();
    EXPECT_EQ(settings.*c.field, c.expected) << c.name << "=" << (c.value ? c.value : "(unset)");
    // Removed again so that no row's value reaches a later test.
    unsetenv(c.name);
  }
}

TEST(Settings, TextsAreTakenAsTheyAreOrTheirDefaults) {
  unsetenv("WRAPTAIL_ARCADE_RUN");
  setenv("WRAPTAIL_ARCADE_GAME", "/opt/game", 1);
  // An empty text is kept as given, unlike an empty number, which falls back to its default; only
  // the unset variable gets one here.
  setenv("WRAPTAIL_ARCADE_SCORES", "", 1);
  ReadSettings();
  EXPECT_EQ(std::string(settings.run), "/run/wraptail-arcade");
  EXPECT_EQ(std::string(settings.game), "/opt/game");
  EXPECT_EQ(std::string(settings.scores), "");
}

} // namespace
