#include "load_state.h"

#include <cstdint>
#include <cstdlib>

#include "game.h"

void LoadState() {
  gameOver = false;
  x = y = fruitX = fruitY = score = nTail = 0;
  for (std::int32_t k = 0; k < tailCapacity; k++)
    tailX[k] = tailY[k] = 0;
  dir = Still;
  std::srand(1); // the sequence of a generator that was never seeded
}
