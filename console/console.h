// The front end's two phases; both work on the game state of game.h.
#pragma once

// Draws one whole frame of the current state in place of the last: the
// walled board with head, fruit and tail, then the score line, each line
// flushed as it ends. Once it returns, the console shows this frame and
// nothing else, once it has shown what came before; a frame that a console
// running behind could only show late is left out by the platform layer,
// and the next one it shows is whole and current. Changes no game state.
void Draw();

// Takes at most one waiting key code, without blocking: a, d, w, s set dir,
// x sets gameOver, every other code is dropped.
void Input();
