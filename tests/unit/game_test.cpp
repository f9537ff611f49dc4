// The rules of the game, step by step, on crafted states.
#include <cstdlib>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "game.h"
#include "load_state.h"

namespace {

using Cell = std::pair<int, int>;

// A game in progress: head, direction, tail (nearest the head first), fruit.
void Place(Cell head, Direction d, const std::vector<Cell> &tail, Cell fruit = {0, 16}) {
  LoadState();
  x = head.first;
  y = head.second;
  dir = d;
  nTail = static_cast<int>(tail.size());
  for (int k = 0; k < nTail; k++) {
    tailX[k] = tail[static_cast<std::size_t>(k)].first;
    tailY[k] = tail[static_cast<std::size_t>(k)].second;
  }
  fruitX = fruit.first;
  fruitY = fruit.second;
}

Cell Head() { return {x, y}; }
Cell Segment(int k) { return {tailX[k], tailY[k]}; }

// The cells an unseeded generator gives to the first n fruits.
std::vector<Cell> FruitCells(int n) {
  std::srand(1);
  std::vector<Cell> cells;
  for (int i = 0; i < n; i++) {
    int c = std::rand() % width;
    cells.push_back({c, std::rand() % height});
  }
  return cells;
}

TEST(Setup, PutsTheGameInItsStartPosition) {
  LoadState();
  gameOver = true;
  dir = Down;
  ::Setup();
  EXPECT_FALSE(gameOver);
  EXPECT_EQ(Head(), Cell(10, 8));
  EXPECT_EQ(dir, Still);
  EXPECT_EQ(score, 0);
  EXPECT_EQ(nTail, 0);
  EXPECT_EQ(Cell(fruitX, fruitY), FruitCells(1)[0]);
}

// Whatever the player does, the n-th fruit lands on the same cell.
TEST(Setup, FruitCellsFollowTheUnseededSequence) {
  const std::vector<Cell> expected = FruitCells(6);
  for (Direction d : {Right, Down}) {
    LoadState();
    ::Setup();
    std::vector<Cell> seen = {{fruitX, fruitY}};
    while (seen.size() < expected.size()) {
      // Jump the head next to the fruit and step onto it.
      x = (fruitX - (d == Right) + width) % width;
      y = (fruitY - (d == Down) + height) % height;
      nTail = 0;
      dir = d;
      Logic();
      ASSERT_EQ(score, static_cast<int>(seen.size()) * 10);
      seen.push_back({fruitX, fruitY});
    }
    EXPECT_EQ(seen, expected);
    for (const Cell &c : seen) {
      EXPECT_TRUE(c.first >= 0 && c.first < width && c.second >= 0 && c.second < height);
    }
  }
}

TEST(Logic, MovesOneCellAndWrapsAtEveryEdge) {
  struct Case {
    Cell from;
    Direction d;
    Cell to;
  } cases[] = {
      {{10, 8}, Left, {9, 8}},
      {{10, 8}, Right, {11, 8}},
      {{10, 8}, Up, {10, 7}},
      {{10, 8}, Down, {10, 9}},
      {{19, 5}, Right, {0, 5}},
      {{0, 5}, Left, {19, 5}},
      {{5, 0}, Up, {5, 16}},
      {{5, 16}, Down, {5, 0}},
      {{19, 16}, Down, {19, 0}},
      {{7, 3}, Still, {7, 3}},
      {{7, 3}, static_cast<Direction>(9), {7, 3}},
  };
  for (const Case &c : cases) {
    Place(c.from, c.d, {});
    Logic();
    EXPECT_EQ(Head(), c.to) << "from " << c.from.first << "," << c.from.second << " dir " << c.d;
    EXPECT_FALSE(gameOver);
  }
}

TEST(Logic, StillHeadWithoutTailOnlyRecordsItsCell) {
  Place({4, 5}, Still, {}, {12, 3});
  tailX[0] = 9;
  tailY[0] = 9;
  Logic();
  EXPECT_EQ(Head(), Cell(4, 5));
  EXPECT_EQ(Cell(fruitX, fruitY), Cell(12, 3));
  EXPECT_EQ(score, 0);
  EXPECT_EQ(Segment(0), Cell(4, 5));
  EXPECT_FALSE(gameOver);
}

// A still head on the fruit eats it; the segment it grows lies under the head,
// so the next still step ends the game.
TEST(Logic, StillHeadOnTheFruitEatsItThenRunsIntoItsTail) {
  Place({10, 8}, Still, {}, {10, 8});
  Logic();
  EXPECT_EQ(score, 10);
  EXPECT_EQ(nTail, 1);
  EXPECT_EQ(Segment(0), Cell(10, 8));
  EXPECT_EQ(Cell(fruitX, fruitY), FruitCells(1)[0]);
  EXPECT_FALSE(gameOver);
  Logic();
  EXPECT_TRUE(gameOver);
}

TEST(Logic, EachSegmentHoldsTheHeadsCellFromStepsBefore) {
  Place({10, 8}, Right, {{9, 8}, {8, 8}, {7, 8}, {6, 8}});
  std::vector<Cell> trail = {{10, 8}, {9, 8}, {8, 8}, {7, 8}, {6, 8}}; // newest first
  for (Direction d : {Right, Down, Down, Left, Down, Right, Right, Up}) {
    dir = d;
    Logic();
    ASSERT_FALSE(gameOver);
    trail.insert(trail.begin(), Head());
    for (int k = 0; k < nTail; k++)
      EXPECT_EQ(Segment(k), trail[static_cast<std::size_t>(k) + 1]) << "segment " << k;
  }
}

TEST(Logic, TurningStraightBackDependsOnTheTailLength) {
  struct Case {
    std::vector<Cell> tail;
    bool over;
    std::vector<Cell> after;
  } cases[] = {
      {{}, false, {}},
      {{{9, 8}}, false, {{10, 8}}},
      {{{9, 8}, {8, 8}}, true, {{10, 8}, {9, 8}}},
  };
  for (const Case &c : cases) {
    Place({10, 8}, Left, c.tail); // was travelling right
    Logic();
    EXPECT_EQ(Head(), Cell(9, 8));
    EXPECT_EQ(gameOver, c.over) << c.tail.size() << " segments";
    for (int k = 0; k < nTail; k++)
      EXPECT_EQ(Segment(k), c.after[static_cast<std::size_t>(k)]);
  }
}

TEST(Logic, ACollidingStepStillEatsTheFruit) {
  Place({10, 8}, Left, {{9, 8}, {8, 8}}, {9, 8});
  Logic();
  EXPECT_TRUE(gameOver);
  EXPECT_EQ(score, 10);
  EXPECT_EQ(nTail, 3);
  EXPECT_EQ(Cell(fruitX, fruitY), FruitCells(1)[0]);
}

TEST(Logic, GameOverIsOnlyEverSetNeverRead) {
  Place({10, 8}, Right, {{9, 8}}, {11, 8});
  gameOver = true;
  Logic();
  EXPECT_TRUE(gameOver);
  EXPECT_EQ(Head(), Cell(11, 8));
  EXPECT_EQ(score, 10);
}

// Around a square of four cells, turning every step: the head enters the cell
// the tail's end has just left, which is free with 3 segments but not with 4.
TEST(Logic, CirclingASquareOfFourCells) {
  const Direction lap[] = {Right, Down, Left, Up};
  struct Case {
    std::vector<Cell> tail;
    int collideAtStep; // 0: never, over three laps
  } cases[] = {
      {{{10, 9}, {11, 9}, {11, 8}}, 0},
      {{{10, 9}, {11, 9}, {11, 8}, {12, 8}}, 1},
  };
  for (const Case &c : cases) {
    Place({10, 8}, Right, c.tail);
    int collided = 0;
    for (int step = 1; step <= 12 && !collided; step++) {
      dir = lap[(step - 1) % 4];
      Logic();
      if (gameOver)
        collided = step;
    }
    EXPECT_EQ(collided, c.collideAtStep) << c.tail.size() << " segments";
  }
}

// Straight along a row (or a column) the head is back on its own earlier cell
// after 20 (17) steps, and collides there exactly when the tail is that long.
TEST(Logic, StraightLinesMeetTheTailOnlyWhenItIsLongEnough) {
  struct Case {
    Direction d;
    int n;
    int collideAtStep; // 0: never, over 60 steps
  } cases[] = {{Right, 19, 0}, {Right, 20, 20}, {Down, 16, 0}, {Down, 17, 17}};
  for (const Case &c : cases) {
    // The tail trails along the next row (column), clear of the head's line.
    std::vector<Cell> tail;
    for (int k = 0; k < c.n; k++)
      tail.push_back(c.d == Right ? Cell((10 + k) % width, 9) : Cell(11, (8 + k) % height));
    Place({10, 8}, c.d, tail);
    int collided = 0;
    for (int step = 1; step <= 60 && !collided; step++) {
      Logic();
      if (gameOver)
        collided = step;
    }
    EXPECT_EQ(collided, c.collideAtStep) << "dir " << c.d << ", " << c.n << " segments";
  }
}

// A new segment joins at the tail's end, on the cell the end gave up in the
// same step, never on the slot's stale cell.
TEST(Logic, AGrownSegmentTakesTheCellTheTailsEndGaveUp) {
  Place({10, 8}, Right, {}, {11, 8});
  Logic();
  ASSERT_EQ(nTail, 1);
  EXPECT_EQ(Segment(0), Cell(10, 8));

  Place({10, 8}, Right, {{9, 8}, {9, 9}, {9, 10}}, {11, 8});
  tailX[3] = tailY[3] = 0;
  Logic();
  ASSERT_EQ(nTail, 4);
  EXPECT_EQ(Segment(0), Cell(10, 8));
  EXPECT_EQ(Segment(1), Cell(9, 8));
  EXPECT_EQ(Segment(2), Cell(9, 9));
  EXPECT_EQ(Segment(3), Cell(9, 10));
  EXPECT_FALSE(gameOver);
}

TEST(Logic, AFullTailKeepsScoringWithoutGrowing) {
  std::vector<Cell> tail;
  for (int k = 0; k < tailCapacity; k++) // a zigzag over rows 9 to 13
    tail.push_back({k / 20 % 2 ? k % 20 : 19 - k % 20, 9 + k / 20});
  Place({10, 8}, Right, tail, {11, 8});
  const Cell end = Segment(tailCapacity - 2);
  Logic();
  EXPECT_EQ(score, 10);
  EXPECT_EQ(nTail, tailCapacity);
  EXPECT_EQ(Segment(tailCapacity - 1), end);
  EXPECT_EQ(Cell(fruitX, fruitY), FruitCells(1)[0]);
  EXPECT_FALSE(gameOver);
}

} // namespace
