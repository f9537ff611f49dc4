// The board's size, which the rules play on and the console's frame is
// drawn around; apart from the game state, so that what only lays out the
// frame need not see the state.
#pragma once

#include <cstdint>

constexpr std::int32_t width = 20;  // columns, numbered 0 to 19 from the left
constexpr std::int32_t height = 17; // rows, numbered 0 to 16 from the top
