// The frames' pace on a terminal, on times of the test's own: which write an
// answer names, when a frame is kept back, when a request goes out.
#include <gtest/gtest.h>

#include "frame_pace.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr long long ms = 1000000;

// A game's frames every 10 ms on a terminal of the test's own making.
struct Pace : ::testing::Test {
  FramePace pace;
  long long now = 1000 * ms;
  std::vector<int> asked; // the column of the park each request written expects, in order

  void SetUp() override {
    pace.Start(true);
    pace.Wrote(now, false, true); // the screen taken: parked at once
  }

  // The column of the park the cursor is at: the one before the next.
  int Parked() const { return pace.NextPark() == 1 ? FramePace::tags : pace.NextPark() - 1; }

  // One frame: written unless kept back, with a request if one is due.
  // Returns whether it was written.
  bool Frame(bool changed = true) {
    now += 10 * ms;
    const bool held = pace.Behind(now);
    const bool ask = pace.Due(now) && !pace.Again();
    const int expects = Parked();
    if (!held && changed) {
      if (ask)
        asked.push_back(expects);
      pace.Wrote(now, ask, true);
    }
    if (pace.Due(now)) {
      if (pace.Again())
        pace.Wrote(now, false, true, false);
      asked.push_back(Parked());
      pace.Wrote(now, true, false);
    }
    return !held && changed;
  }

  // The terminal answers the request at index i, as it has taken in all
  // before it.
  bool Answer(std::size_t i) { return pace.Answer(now, FramePace::parkRow, asked[i]); }
};

TEST_F(Pace, AnAnswerNamesItsWriteWhicheverAnswersWereLost) {
  for (int f = 0; f < 20; f++)
    Frame();
  ASSERT_GE(asked.size(), 4u) << "a request every 4 frames";
  EXPECT_LE(asked.size(), 6u);
  EXPECT_EQ(pace.Waiting(), static_cast<int>(asked.size()));
  // The first answers lost; the last one names its write all the same, and
  // nothing is left to wait for.
  EXPECT_TRUE(Answer(asked.size() - 1));
  EXPECT_EQ(pace.Waiting(), 0);
  // From then on every other answer lost, the others at once: no frame is
  // kept back.
  std::size_t seen = asked.size();
  for (int f = 0; f < 100; f++) {
    EXPECT_TRUE(Frame()) << "a lost answer held frame " << f << " back";
    for (; seen < asked.size(); seen++)
      if (seen % 2 == 0) {
        EXPECT_TRUE(Answer(seen));
      }
  }
  EXPECT_TRUE(pace.KeepingUp());
}

TEST_F(Pace, AnAnswerThatNamesNoParkSaysTheScreenWasDrawnOn) {
  while (asked.empty())
    Frame();
  EXPECT_FALSE(pace.Answer(now, 5, 9)) << "another program's text moved the cursor";
  EXPECT_EQ(pace.Waiting(), 0);
}

TEST_F(Pace, ALateAnswerHoldsEachFrameUntilTheLastIsTaken) {
  while (asked.empty())
    Frame();
  Answer(0); // in time: the base
  // A terminal that takes 100 ms for each write: behind.
  std::size_t answered = 1;
  int written = 0, frames = 0;
  for (; frames < 200; frames++) {
    written += Frame() ? 1 : 0;
    while (answered < asked.size() && now - 100 * ms >= 0 && frames % 10 == 9)
      Answer(answered++);
  }
  EXPECT_LT(written, 40) << "frames written into a queue";
  EXPECT_GT(written, 10) << "a frame a round trip";
  EXPECT_FALSE(pace.KeepingUp());
}

// A line that takes each write cost(f) ms for the f-th frame, after a
// first answer in time and a still head: frames every 10 ms, each request
// answered once the line has taken all written before it, as the layer
// writes them (at a frame's start, or alone after it, after a park of its
// own when asked again), unless lost says the answer to request i is lost.
// Sets longestQueue (how long the line had yet to go at worst), askedAgain
// (requests asked again once the line was known to be behind, whose answers
// were on their way all the same) and longestHeld (the most frames kept
// back in a row).
struct OnALine : Pace {
  long long longestQueue = 0;
  int askedAgain = 0, longestHeld = 0;
  std::function<bool(std::size_t)> lost = [](std::size_t) { return false; };

  template <typename Cost> void Play(int frames, Cost cost) {
    while (asked.empty())
      Frame();
    Answer(0);
    now += 200 * ms;
    long long lineFree = now; // when the line has taken all written so far
    std::vector<std::pair<long long, std::size_t>> answers; // when each request is answered
    const auto ask = [&] {
      answers.push_back({std::max(now, lineFree), asked.size()});
      asked.push_back(Parked());
      pace.Wrote(now, true, false);
    };
    for (int f = 0, held = 0; f < frames; f++) {
      now += 10 * ms;
      for (auto &[at, i] : answers)
        if (at <= now) {
          if (!lost(i))
            pace.Answer(now, FramePace::parkRow, asked[i]);
          at = 1LL << 60;
        }
      held = pace.Behind(now) ? held + 1 : 0;
      longestHeld = std::max(longestHeld, held);
      if (held == 0) {
        if (pace.Due(now) && !pace.Again())
          ask();
        pace.Wrote(now, false, true);
        lineFree = std::max(now, lineFree) + cost(f) * ms;
        longestQueue = std::max(longestQueue, lineFree - now);
      }
      if (pace.Due(now)) {
        if (pace.Again()) {
          askedAgain += pace.KeepingUp() ? 0 : 1;
          pace.Wrote(now, false, true, false);
        }
        ask();
      }
    }
  }
};

// Frames that each take the line 40 ms after a still head: the frames
// after the pause are each asked about, and held once one is late, so that
// few stand before the terminal.
TEST_F(OnALine, FramesAfterAPauseFindASlowLineBeforeAQueueStands) {
  Play(50, [](int) { return 40; });
  EXPECT_LE(longestQueue, 200 * ms) << "a queue of frames stood before the terminal";
}

// A line behind, its writes 100 ms each and some 300 ms (a turn, a row
// mended): once the line is known to be behind, a large write's answer is
// not taken for lost.
TEST_F(OnALine, ALargeWriteOnASlowLineIsNotTakenForLost) {
  Play(600, [](int f) { return f >= 100 && f % 10 == 0 ? 300 : 100; });
  EXPECT_FALSE(pace.KeepingUp());
  EXPECT_EQ(askedAgain, 0) << "requests asked again on a line that lost none";
  EXPECT_LE(longestQueue, 400 * ms);
}

// A line behind that loses an answer now and then: the request is asked
// again once its answer is taken for lost, and the frames go on within a
// few round trips, never held for the second that a terminal which has
// stopped answering waits.
TEST_F(OnALine, ALostAnswerOnASlowLineIsAskedAgain) {
  lost = [](std::size_t i) { return i % 25 == 24; };
  Play(1000, [](int) { return 40; });
  EXPECT_FALSE(pace.KeepingUp());
  EXPECT_LE(longestHeld, 40) << "a lost answer held the frames for " << longestHeld * 10 << " ms";
}

// A terminal that takes its input in batches at its own frame rate, every
// 16 to 40 ms, answers each request at its next batch, however soon after
// the last batch it came: it takes every frame, and shows the newest at
// each batch, so none is kept back, and it is asked once every 4 frames.
// The head still at first, then going.
TEST(Batches, ATerminalThatDrawsAtItsOwnRateGetsEveryFrame) {
  for (long long batch : {16 * ms, 33 * ms, 40 * ms}) {
    SCOPED_TRACE(batch / ms);
    FramePace pace;
    pace.Start(true);
    long long now = 1000 * ms, nextBatch = now + 3 * ms;
    int park = FramePace::tags; // the column the cursor is parked at
    const auto parked = [&] {
      park = pace.NextPark() == 1 ? FramePace::tags : pace.NextPark() - 1;
    };
    pace.Wrote(now, false, true);
    parked();
    std::vector<std::pair<long long, int>> asked; // each request's time and park; answered: -1
    const auto ask = [&] {
      asked.push_back({now, park});
      pace.Wrote(now, true, false);
    };
    int written = 0, requests = 0;
    for (int f = 0; f < 1000; f++) {
      now += 10 * ms;
      long long batchAt = 0; // the last batch since the last frame
      for (; nextBatch <= now; nextBatch += batch)
        batchAt = nextBatch;
      for (auto &[at, column] : asked)
        if (column > 0 && batchAt > 0 && at <= batchAt) {
          pace.Answer(now, FramePace::parkRow, column);
          column = -1;
        }
      const bool still = f < 100;
      if (!pace.Behind(now) && !still) {
        const bool request = pace.Due(now) && !pace.Again();
        if (request)
          ask();
        pace.Wrote(now, request, true);
        parked();
        written++;
        requests += request ? 1 : 0;
      }
      if (pace.Due(now)) {
        if (pace.Again()) {
          pace.Wrote(now, false, true, false);
          parked();
        }
        ask();
        requests += still ? 0 : 1;
      }
    }
    EXPECT_TRUE(pace.KeepingUp());
    EXPECT_GE(written, 890) << "frames kept back from a terminal that takes them all";
    EXPECT_GE(requests, 900 / 4 - 10) << "the terminal was not asked";
    EXPECT_LE(requests, 900 / 4 + 10);
  }
}

// A terminal whose reports count from 0, row and column alike, names its
// parks all the same.
TEST_F(Pace, ReportsCountedFromZeroNameTheirParks) {
  for (int f = 0; f < 200; f++) {
    Frame();
    while (pace.Waiting() > 0)
      ASSERT_TRUE(
          pace.Answer(now, FramePace::parkRow - 1, asked[asked.size() - pace.Waiting()] - 1))
          << "frame " << f;
  }
  EXPECT_EQ(pace.ReportsFrom(), 0);
  EXPECT_TRUE(pace.KeepingUp());
  while (pace.Waiting() == 0)
    Frame();
  EXPECT_FALSE(pace.Answer(now, 5, 9)) << "another program's text moved the cursor";
}

TEST_F(Pace, ATerminalThatStopsAnsweringGetsAFrameASecond) {
  while (asked.empty())
    Frame();
  Answer(0);
  int written = 0, held = 0, longestHeld = 0;
  for (int f = 0; f < 500; f++) { // 5 s
    const bool wrote = Frame();
    written += wrote ? 1 : 0;
    held = wrote ? 0 : held + 1;
    longestHeld = std::max(longestHeld, held);
  }
  EXPECT_LE(longestHeld, 100) << "a frame kept back over a second";
  EXPECT_LE(written, 30) << "answers gone, yet frames go on as before";
  // Each request would be answered at once when the terminal takes in
  // again, maybe after the game has given it back: few pile up.
  EXPECT_LE(asked.size(), 15u) << "requests piled up before a stuck terminal";
}

TEST_F(Pace, ATerminalThatNeverAnswersIsAskedASecondAndNoMore) {
  int written = 0, longestHeld = 0, held = 0;
  for (int f = 0; f < 100; f++) { // the first second
    const bool wrote = Frame();
    written += wrote ? 1 : 0;
    held = wrote ? 0 : held + 1;
    longestHeld = std::max(longestHeld, held);
  }
  EXPECT_LE(longestHeld, 5) << "a frame kept back over 50 ms";
  EXPECT_GE(written, 15);
  now += 10 * ms;
  EXPECT_FALSE(pace.Behind(now));
  EXPECT_FALSE(pace.Asking());
  EXPECT_FALSE(pace.Due(now));
}

// The answers are told from keys wherever a read cuts them.
TEST(AnswerAt, TellsAnswersStartsOfAnswersAndKeys) {
  const struct {
    const char *bytes;
    long length; // of the answer; -1 the start of one; 0 none
    int row, column;
  } cases[] = {{"\x1b[21;5R", 7, 21, 5}, {"\x1b[21;5Rd", 7, 21, 5},
               {"\x1b[1;1R", 6, 1, 1},   {"\x1b[21;5", -1, 0, 0},
               {"\x1b[", -1, 0, 0},      {"\x1b", -1, 0, 0},
               {"\x1b[A", 0, 0, 0},      {"d", 0, 0, 0},
               {"\x1b[;5R", 0, 0, 0},    {"\x1b[21;R", 0, 0, 0},
               {"\x1b[21R", 0, 0, 0},    {"\x1b\x1b[21;5R", 0, 0, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    int row = -1, column = -1;
    const long length = AnswerAt(reinterpret_cast<const unsigned char *>(c.bytes),
                                 std::strlen(c.bytes), row, column);
    EXPECT_EQ(length, c.length);
    if (length > 0) {
      EXPECT_EQ(std::make_pair(row, column), std::make_pair(c.row, c.column));
    }
  }
}

} // namespace
