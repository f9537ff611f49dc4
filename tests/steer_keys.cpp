// Prints a key script that eats the given number of fruits and then turns
// straight back into the tail, so the game ends by a collision.
#include <cstdlib>
#include <iostream>

#include "harness.h"

int main(int argc, char **argv) {
  std::string keys = SteerKeys(argc > 1 ? std::atoi(argv[1]) : 3);
  const char last = keys.empty() ? 'd' : keys.back();
  keys += last == 'a' ? 'd' : last == 'd' ? 'a' : last == 'w' ? 's' : 'w';
  std::cout << keys;
}
