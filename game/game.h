// The game state of wraptail and the two phases that write it.
//
// Everything a game remembers lives in the program-wide variables below; the
// phase functions take no arguments and talk to each other only through them.
// Nothing here touches the operating system.
#pragma once

#include <cstdint>

#include "board.h"

constexpr std::int32_t tailCapacity = 100; // entries in tailX and tailY

// Which way the head travels at each step.
enum Direction : std::int32_t { Still = 0, Left = 1, Right = 2, Up = 3, Down = 4 };

extern bool gameOver;                    // true once the game is to end after this frame
extern std::int32_t x;                   // column of the head
extern std::int32_t y;                   // row of the head
extern std::int32_t fruitX;              // column of the fruit
extern std::int32_t fruitY;              // row of the fruit
extern std::int32_t score;               // ten points per fruit eaten
extern std::int32_t tailX[tailCapacity]; // columns of the tail segments, 0 nearest the head
extern std::int32_t tailY[tailCapacity]; // rows of the tail segments, parallel to tailX
extern std::int32_t nTail;               // segments in use, indices 0 to nTail - 1
extern Direction dir;                    // direction applied at each step

// Puts the game into its start position: head in the middle of the board,
// still, no score, the first fruit placed. Leaves the tail as loaded (empty).
void Setup();

// Advances the game by one step: the tail follows the head, the head moves by
// dir and wraps at the edges, running into the tail sets gameOver, and
// reaching the fruit scores 10, places a new fruit and grows the tail by one
// segment (while the tail has room for it).
void Logic();
