#include "harness.h"

#include <cstdlib>
#include <iostream>
#include <sstream>

#include "console.h"
#include "fake_console.h"
#include "terminal.h"

std::string PlayFrames(const std::string &keys, int maxFrames) {
  LoadState();
  FakeKeys(keys);
  std::ostringstream out;
  std::streambuf *saved = std::cout.rdbuf(out.rdbuf());
  Setup();
  for (int frame = 0; frame < maxFrames && !gameOver; frame++) {
    Draw();
    Input();
    Logic();
  }
  std::cout.rdbuf(saved);
  return out.str();
}

std::vector<std::string> SplitFrames(const std::string &output) {
  std::vector<std::string> frames;
  const std::string clear = clearSequence;
  std::size_t at = output.find(clear);
  while (at != std::string::npos) {
    std::size_t start = at + clear.size();
    at = output.find(clear, start);
    frames.push_back(
        output.substr(start, at == std::string::npos ? std::string::npos : at - start));
  }
  return frames;
}

// Steering follows a closed path through every cell (down column 0, up
// column 1, and so on, wrapping from column 19 back to column 0), cutting
// corners only where the cut stays ahead of the tail's end on that path. The
// tail then always lies behind the head on the path, so the head never meets
// it.
static constexpr int cells = width * height;

static int PathIndex(int c, int r) { return c * height + (c % 2 == 0 ? r : height - 1 - r); }

static int Ahead(int from, int to) { return ((to - from) % cells + cells) % cells; }

std::string SteerKeys(int fruits) {
  struct Move {
    char key;
    int dx, dy;
  };
  const Move moves[] = {{'a', -1, 0}, {'d', 1, 0}, {'w', 0, -1}, {'s', 0, 1}};
  LoadState();
  Setup();
  std::string keys;
  while (score < fruits * 10 && !gameOver) {
    const int head = PathIndex(x, y);
    const int room =
        nTail == 0 ? cells : Ahead(head, PathIndex(tailX[nTail - 1], tailY[nTail - 1]));
    const int fruit = PathIndex(fruitX, fruitY);
    char key = 0;
    int best = cells;
    for (const Move &m : moves) {
      const int to = PathIndex((x + m.dx + width) % width, (y + m.dy + height) % height);
      const int step = Ahead(head, to);
      // The path's own next cell is always safe; a cut must end short of the
      // tail's end, jump at most half the path, and only while the tail is short.
      if (step != 1 && (step + 2 > room || step > cells / 2 || nTail > cells / 4))
        continue;
      if (Ahead(to, fruit) < best) {
        best = Ahead(to, fruit);
        key = m.key;
      }
    }
    keys += key;
    FakeKeys(std::string(1, key));
    Input();
    Logic();
  }
  return keys;
}

std::string SteerIntoTail(int fruits) {
  std::string keys = SteerKeys(fruits);
  const char last = keys.empty() ? 'd' : keys.back();
  return keys + (last == 'a' ? 'd' : last == 'd' ? 'a' : last == 'w' ? 's' : 'w');
}
