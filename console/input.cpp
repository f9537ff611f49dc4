/*
 * Turns one key per call into a change of the shared game state.
 */
#include "console.h"

#include "../game/game.h"
#include "platform.h"

void Input() {
  // ReadKey is reached only when a key waits.
  if (!KeyWaiting())
    return;
  switch (ReadKey()) {
  case 'a':
    dir = Left;
    break;
  case 'd':
    dir = Right;
    break;
  case 'w':
    dir = Up;
    break;
  case 's':
    dir = Down;
    break;
  case 'x':
    gameOver = true;
    break;
  default:
    break;
  }
}
