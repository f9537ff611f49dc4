#include "game.h"

#include <cstdlib>

bool gameOver;
std::int32_t x;
std::int32_t y;
std::int32_t fruitX;
std::int32_t fruitY;
std::int32_t score;
std::int32_t tailX[tailCapacity];
std::int32_t tailY[tailCapacity];
std::int32_t nTail;
Direction dir;

// Puts the fruit on the cell given by the next two values of the unseeded
// generator, column first.
static void PlaceFruit() {
  fruitX = std::rand() % width;
  fruitY = std::rand() % height;
}

void Setup() {
  gameOver = false;
  dir = Still;
  x = width / 2;
  y = height / 2;
  PlaceFruit();
  score = 0;
}

void Logic() {
  // Every segment takes the cell of the one ahead; segment 0 takes the head's.
  // The last segment's old cell ends up in freeX, freeY.
  std::int32_t freeX = tailX[0];
  std::int32_t freeY = tailY[0];
  tailX[0] = x;
  tailY[0] = y;
  for (std::int32_t i = 1; i < nTail; i++) {
    std::int32_t aheadX = freeX;
    std::int32_t aheadY = freeY;
    freeX = tailX[i];
    freeY = tailY[i];
    tailX[i] = aheadX;
    tailY[i] = aheadY;
  }

  switch (dir) {
  case Left:
    x--;
    break;
  case Right:
    x++;
    break;
  case Up:
    y--;
    break;
  case Down:
    y++;
    break;
  default:
    break;
  }

  if (x >= width)
    x = 0;
  else if (x < 0)
    x = width - 1;
  if (y >= height)
    y = 0;
  else if (y < 0)
    y = height - 1;

  for (std::int32_t k = 0; k < nTail; k++)
    if (tailX[k] == x && tailY[k] == y)
      gameOver = true;

  if (x == fruitX && y == fruitY) {
    score += 10;
    PlaceFruit();
    // A full tail stops growing. A new segment sits on the cell the tail's
    // end has just given up; the first one already has the head's old cell.
    if (nTail < tailCapacity) {
      if (nTail > 0) {
        tailX[nTail] = freeX;
        tailY[nTail] = freeY;
      }
      nTail++;
    }
  }
}
