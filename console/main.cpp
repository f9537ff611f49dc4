// wraptail: steer the head to the fruit, never into the tail.
#include <cerrno>
#include <cstdlib>

#include "../game/game.h"
#include "console.h"
#include "platform.h"

// Seeds the fruit's cells where the program is given a seed (WRAPTAIL_SEED,
// a decimal number below 2^32), as the arcade's gate gives each of its games
// one of its own, so that no two of them are alike and no keys typed blind
// can know where a fruit falls (never on the head's start cell); any other
// game keeps the generator unseeded, its fruits falling as they always have.
static void SeedFruit() {
  const char *seed = std::getenv("WRAPTAIL_SEED");
  if (seed == nullptr || *seed < '0' || *seed > '9')
    return;
  char *end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(seed, &end, 10);
  if (errno != 0 || *end != '\0' || value > 0xffffffffULL)
    return;
  // A first fruit on the head's start cell would be eaten by the head still
  // there, which would then run into the tail it grew before its player
  // could move: such a seed is passed over for the next.
  auto next = static_cast<unsigned>(value);
  for (;; next++) {
    std::srand(next);
    Setup();
    if (fruitX != x || fruitY != y)
      break;
  }
  std::srand(next);
}

int main() {
  ConsoleOpen();
  SeedFruit();
  Setup();
  while (!gameOver) {
    Draw();
    Input();
    Logic();
    Pause(10);
  }
  ConsoleClose();
  return 0;
}
