// wraptail: steer the head to the fruit, never into the tail.
#include "../game/game.h"
#include "console.h"
#include "platform.h"

int main() {
  ConsoleOpen();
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
