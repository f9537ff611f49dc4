// The frame Draw writes and the keys Input takes, on the fake platform.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console.h"
#include "fake_console.h"
#include "harness.h"
#include "terminal.h"

namespace {

// Records what reaches it and where each flush falls.
class Recorder : public std::stringbuf {
public:
  std::vector<std::size_t> flushedAt; // length of the text at each flush

protected:
  // Flushing the stream (std::flush or std::endl) ends up here, so the length noted is the offset
  // just past the last character written before the flush. Returning 0 reports success; -1 would
  // set badbit on the stream.
  int sync() override {
    flushedAt.push_back(str().size());
    return 0;
  }
};

struct Frame {
  std::string text;
  std::vector<std::size_t> flushedAt;
};

// std::cout gets its own buffer back before the Recorder goes out of scope; otherwise the stream
// would be left pointing at a destroyed buffer.
Frame DrawOnce() {
  Recorder out;
  std::streambuf *saved = std::cout.rdbuf(&out);
  Draw();
  std::cout.rdbuf(saved);
  return {out.str(), out.flushedAt};
}

// Cuts the clear sequence off by its length without looking at it, so the frame must begin with
// one. A newline at the very end adds no empty entry.
std::vector<std::string> Lines(const std::string &frame) {
  std::vector<std::string> lines;
  std::istringstream in(frame.substr(std::string(clearSequence).size()));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

const std::string wall(22, '#');

// LoadState zeroes the whole game first, score and direction included, so a test that needs
// another score sets it after this call.
void Crafted(int hx, int hy, int fx, int fy, std::vector<std::pair<int, int>> tail = {}) {
  LoadState();
  x = hx;
  y = hy;
  fruitX = fx;
  fruitY = fy;
  nTail = static_cast<int>(tail.size());
  for (int k = 0; k < nTail; k++) {
    tailX[k] = tail[static_cast<std::size_t>(k)].first;
    tailY[k] = tail[static_cast<std::size_t>(k)].second;
  }
}

TEST(Draw, TheStartFrameWholeAndFlushedLineByLine) {
  Crafted(10, 8, 3, 2);
  const Frame f = DrawOnce();
  ASSERT_EQ(f.text.rfind(clearSequence, 0), 0u) << "a frame begins with the clear sequence";
  std::vector<std::string> expected(20, "#                    #");
  expected[0] = expected[18] = wall;
  expected[3] = "#   F                #"; // row 2
  expected[9] = "#          O         #"; // row 8
  expected[19] = "Score:0";
  EXPECT_EQ(Lines(f.text), expected);

  // Every line reaches the console by itself, as soon as it ends.
  std::vector<std::size_t> lineEnds;
  for (std::size_t i = 0; i < f.text.size(); i++)
    if (f.text[i] == '\n')
      lineEnds.push_back(i + 1);
  // Both lists hold offsets just past a newline, so equality also rules out a flush in mid-line or
  // a second one at the same place.
  EXPECT_EQ(f.flushedAt, lineEnds);
}

// The overlaps fix what hides what: the head covers the fruit and the fruit covers the tail. Two
// segments on one cell still give a single o, so the row keeps its width.
TEST(Draw, CellsAndScoreOnCraftedStates) {
  struct Case {
    const char *name;
    std::vector<std::pair<int, int>> tail;
    int hx, hy, fx, fy, score;
    int line;             // frame line to look at, 0-based
    std::string expected; // that line
  } cases[] = {
      {"head in the last column", {}, 19, 4, 0, 0, 0, 5, "#                   O#"},
      {"head in the first column", {}, 0, 16, 5, 5, 0, 17, "#O                   #"},
      {"head over the fruit", {}, 6, 3, 6, 3, 0, 4, "#      O             #"},
      {"fruit over the tail", {{8, 3}, {9, 3}, {9, 4}}, 7, 3, 9, 3, 0, 4, "#       OoF          #"},
      {"a segment under another", {{2, 1}, {2, 1}}, 3, 1, 0, 0, 0, 2, "#  oO                #"},
      {"score 120", {}, 1, 1, 2, 2, 120, 19, "Score:120"},
  };
  for (const Case &c : cases) {
    Crafted(c.hx, c.hy, c.fx, c.fy, c.tail);
    score = c.score;
    const std::vector<std::string> lines = Lines(DrawOnce().text);
    ASSERT_EQ(lines.size(), 20u) << c.name;
    EXPECT_EQ(lines[static_cast<std::size_t>(c.line)], c.expected) << c.name;
    EXPECT_EQ(lines[0], wall) << c.name;
    EXPECT_EQ(lines[18], wall) << c.name;
  }
}

TEST(Input, TheKeyTable) {
  struct Case {
    int code;
    Direction dir;
    bool over;
  } cases[] = {
      {'a', Left, false}, {'d', Right, false}, {'w', Up, false},  {'s', Down, false},
      {'x', Up, true},    {'A', Up, false},    {'D', Up, false},  {'W', Up, false},
      {'S', Up, false},   {'X', Up, false},    {0, Up, false},    {224, Up, false},
      {255, Up, false},   {27, Up, false},     {'\n', Up, false}, {'q', Up, false},
  };
  for (const Case &c : cases) {
    LoadState();
    dir = Up;
    // The count constructor keeps code 0 as a key of one character; built from a C string it would
    // be empty.
    FakeKeys(std::string(1, static_cast<char>(c.code)));
    Input();
    EXPECT_EQ(dir, c.dir) << "code " << c.code;
    EXPECT_EQ(gameOver, c.over) << "code " << c.code;
    // A code outside the table leaves dir at Up but must still be taken, or it would block the
    // keys behind it.
    EXPECT_EQ(FakeKeysLeft(), 0u) << "code " << c.code << " is consumed";
  }
}

TEST(Input, OneCodePerCallInTypedOrder) {
  LoadState();
  FakeKeys("aDd");
  Input();
  EXPECT_EQ(dir, Left);
  EXPECT_EQ(FakeKeysLeft(), 2u);
  Input();
  EXPECT_EQ(dir, Left);
  Input();
  EXPECT_EQ(dir, Right);
  Input(); // nothing waiting: returns at once, changes nothing
  EXPECT_EQ(dir, Right);
  EXPECT_FALSE(gameOver);
}

// The main loop in-process: x ends the game after that frame's step.
TEST(Frames, XEndsTheGameAfterItsFramesStep) {
  // Traced from x = 10: the two d steps reach 12, the third frame shows 12, then x is read and
  // Logic moves on to 13. Three of the five keys are used, so two stay unread.
  const std::vector<std::string> frames = SplitFrames(PlayFrames("ddxdd", 100));
  ASSERT_EQ(frames.size(), 3u);
  // SplitFrames has removed the clear sequence and Lines cuts off its length, so it is put back
  // first.
  EXPECT_EQ(Lines(std::string(clearSequence) + frames[2])[9], "#            O       #");
  EXPECT_EQ(x, 13) << "the x frame's step still ran";
  EXPECT_EQ(FakeKeysLeft(), 2u);
}

} // namespace
