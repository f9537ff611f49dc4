#include "console.h"

#include <iostream>

#include "../game/game.h"
#include "platform.h"

// Writes a wall line: width + 2 times "#".
static void DrawWall() {
  for (std::int32_t i = 0; i < width + 2; i++)
    std::cout << '#';
  std::cout << std::endl;
}

// The glyph of one board cell: the head wins over the fruit, the fruit over
// the tail.
static char Glyph(std::int32_t c, std::int32_t r) {
  if (c == x && r == y)
    return 'O';
  if (c == fruitX && r == fruitY)
    return 'F';
  for (std::int32_t k = 0; k < nTail; k++)
    if (tailX[k] == c && tailY[k] == r)
      return 'o';
  return ' ';
}

void Draw() {
  ConsoleBeginFrame();
  DrawWall();
  for (std::int32_t r = 0; r < height; r++) {
    std::cout << '#';
    for (std::int32_t c = 0; c < width; c++)
      std::cout << Glyph(c, r);
    std::cout << '#' << std::endl;
  }
  DrawWall();
  std::cout << "Score:" << score << std::endl;
  ConsoleEndFrame();
}
