// The front end's two phases; both work on the game state of game.h.
#pragma once

// Clears the console and writes one whole frame of the current state: the
// walled board with head, fruit and tail, then the score line. Each line is
// flushed as it ends. Changes no game state.
void Draw();

// Takes at most one waiting key code, without blocking: a, d, w, s set dir,
// x sets gameOver, every other code is dropped.
void Input();
