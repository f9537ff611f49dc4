// What the player sees, screen by screen, against the rules: the built game
// in a pseudo-terminal read off a Screen, by a player. Every screen shown must be a frame that the
// rules give for the keys typed, taking each key in some frame after it was typed, in order:
// whatever lines the game left out, moved over or wrote again, and whichever frames it kept back,
// the screen is never wrong. The player goes over the board row by row, turning, eating fruit, the
// tail growing. Played on a terminal that reads as fast as it can, on one that reads 1,920 bytes a
// second (a serial line of 19,200 baud), on one that answers every other
// request only, and with Ctrl-C pressed over and over in a game that
// ignores it (each press would throw away what was on its way).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "game.h"
#include "game_process.h"
#include "load_state.h"
#include "screen.h"

namespace {

using Clock = std::chrono::steady_clock;

// The whole game state, as the rules see it.
struct State {
  bool over;
  std::int32_t x, y, fruitX, fruitY, score, nTail;
  std::int32_t tailX[tailCapacity], tailY[tailCapacity];
  Direction dir;
  std::size_t keys; // keys typed that the game has taken

  static State Now(std::size_t keys) {
    State s{gameOver, ::x, ::y, ::fruitX, ::fruitY, ::score, ::nTail, {}, {}, ::dir, keys};
    std::memcpy(s.tailX, ::tailX, sizeof s.tailX);
    std::memcpy(s.tailY, ::tailY, sizeof s.tailY);
    return s;
  }

  // One pass of the loop from this state, with the key given taken (0: none).
  State Step(char key) const {
    gameOver = over, ::x = x, ::y = y, ::fruitX = fruitX, ::fruitY = fruitY, ::score = score;
    ::nTail = nTail, ::dir = dir;
    std::memcpy(::tailX, tailX, sizeof tailX);
    std::memcpy(::tailY, tailY, sizeof tailY);
    // The generator as far on as this game has taken it: two values a fruit.
    std::srand(1);
    for (std::int32_t n = 0; n < 2 + 2 * (score / 10); n++)
      std::rand();
    if (key == 'd')
      ::dir = Right;
    else if (key == 's')
      ::dir = Down;
    else if (key == 'a')
      ::dir = Left;
    else if (key == 'w')
      ::dir = Up;
    else if (key == 'x')
      gameOver = true;
    Logic();
    return Now(keys + (key != 0 ? 1 : 0));
  }

  // The frame the game draws for this state, as the screen shows its rows.
  std::string Frame() const {
    const std::string wall(22, '#');
    std::string text = wall + "\n";
    for (std::int32_t r = 0; r < height; r++) {
      text += '#';
      for (std::int32_t c = 0; c < width; c++) {
        char glyph = ' ';
        for (std::int32_t k = 0; k < nTail; k++)
          if (tailX[k] == c && tailY[k] == r)
            glyph = 'o';
        if (c == fruitX && r == fruitY)
          glyph = 'F';
        if (c == x && r == y)
          glyph = 'O';
        text += glyph;
      }
      text += "#\n";
    }
    return text + wall + "\nScore:" + std::to_string(score) + "\n";
  }

  // The same game from here on: the cells past the tail's end play no part.
  bool operator==(const State &o) const {
    return over == o.over && x == o.x && y == o.y && fruitX == o.fruitX && fruitY == o.fruitY &&
           score == o.score && nTail == o.nTail && dir == o.dir && keys == o.keys &&
           std::equal(tailX, tailX + nTail, o.tailX) && std::equal(tailY, tailY + nTail, o.tailY);
  }
};

struct Setting {
  const char *name;
  double rate;      // bytes a second the terminal reads; 0: as fast as it can
  bool everyOther;  // it answers every other request only
  bool controlC;    // Ctrl-C is pressed every half second, and ignored
  double minShownS; // screens a second at the least
};

class Screens : public ::testing::TestWithParam<Setting> {};

TEST_P(Screens, EveryScreenIsAFrameOfTheRules) {
  const Setting &setting = GetParam();
  std::signal(SIGPIPE, SIG_IGN);
  char shell[] = "/bin/sh", dashC[] = "-c", ignoring[] = "trap '' INT; exec \"$0\"";
  char *const ignored[] = {shell, dashC, ignoring, GameCommand()[0], nullptr};
  InTerminal t = StartInTerminal(30, 80, Attach::Controlling, setting.controlC ? ignored : nullptr);
  ASSERT_GT(t.pid, 0);
  LoadState();
  ::Setup();
  std::vector<State> candidates{State::Now(0)};
  std::string typed;       // every key typed, in order
  std::size_t screens = 0; // screens shown
  std::string wrong;       // the first screen no state explains, if any
  Clock::time_point lastShown = Clock::now();
  Screen screen(30, 80);
  screen.onShow = [&](const Screen &shown) {
    screens++;
    const std::string rows = shown.Rows(20);
    // The states the game may be in by now, as many steps on as frames may
    // have passed (a pass takes 10 ms at the least) and 30 more, for the
    // last screen's time on its way, taking the next key or not in each;
    // those this screen shows are kept. A screen that comes later than that
    // after the game drew it is wrong too: the frames are to keep to what
    // the terminal takes.
    const auto passes = static_cast<int>(
        std::chrono::duration<double, std::milli>(Clock::now() - lastShown).count() / 9 + 30);
    lastShown = Clock::now();
    std::vector<State> now = candidates, kept;
    for (int p = 0; p <= passes && !now.empty(); p++) {
      std::vector<State> next;
      for (const State &s : now) {
        if (s.Frame() == rows && std::find(kept.begin(), kept.end(), s) == kept.end())
          kept.push_back(s);
        if (s.over)
          continue;
        next.push_back(s.Step(0));
        if (s.keys < typed.size())
          next.push_back(s.Step(typed[s.keys]));
      }
      now.clear();
      for (const State &s : next) // distinct states only
        if (std::find(now.begin(), now.end(), s) == now.end())
          now.push_back(s);
    }
    if (kept.empty() && wrong.empty())
      wrong = rows;
    if (!kept.empty())
      candidates = kept;
  };

  double allowance = 0;
  Clock::time_point lastRead = Clock::now();
  bool ended = false, dropNext = false;
  const Clock::time_point start = Clock::now();
  Clock::time_point lastControlC = start;
  // Reads what the rate allows for waitMs, answering as it goes.
  const auto pump = [&](int waitMs) {
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(waitMs);
    while (!ended && Clock::now() < until) {
      const Clock::time_point now = Clock::now();
      std::size_t may = 65536;
      if (setting.rate > 0) {
        allowance = std::min(allowance + setting.rate *
                                             std::chrono::duration<double>(now - lastRead).count(),
                             setting.rate / 50 + 64);
        lastRead = now;
        may = static_cast<std::size_t>(allowance);
      }
      struct pollfd p = {t.master, POLLIN, 0};
      if (may == 0 || poll(&p, 1, 1) <= 0) {
        usleep(may == 0 ? 1000 : 0);
        continue;
      }
      char buf[65536];
      const ssize_t n = read(t.master, buf, std::min(may, sizeof buf));
      if (n <= 0) {
        ended = true;
        break;
      }
      allowance -= static_cast<double>(n);
      screen.Take(std::string(buf, static_cast<std::size_t>(n)));
      // Each answer whole, every other one dropped where so set.
      for (std::size_t at = 0; at < screen.answers.size();) {
        const std::size_t end = screen.answers.find_first_of("Rcn", at) + 1;
        const std::string answer = screen.answers.substr(at, end - at);
        if (!(setting.everyOther && dropNext)) {
          ASSERT_EQ(write(t.master, answer.data(), answer.size()),
                    static_cast<ssize_t>(answer.size()));
        }
        dropNext = !dropNext;
        at = end;
      }
      screen.answers.clear();
    }
  };
  const auto type = [&](char key) {
    ASSERT_EQ(write(t.master, &key, 1), 1);
    if (key != '\x03')
      typed += key;
  };

  // The player: d, then every quarter second s and d at once, which the
  // game takes one a frame: the head goes down one row and on right, row by
  // row, and so comes to the fruit, wherever it is, within a few seconds.
  // 8 s of play, or until the game ends.
  Clock::time_point turned = start;
  while (!ended && Clock::now() - start < std::chrono::seconds(8) && wrong.empty()) {
    pump(5);
    if (setting.controlC && Clock::now() - lastControlC > std::chrono::milliseconds(500)) {
      type('\x03');
      lastControlC = Clock::now();
    }
    const bool taken = std::all_of(candidates.begin(), candidates.end(), [&](const State &s) {
      return s.keys == typed.size() && !s.over;
    });
    if (screens == 0 || !taken || Clock::now() - turned < std::chrono::milliseconds(250))
      continue;
    if (typed.empty())
      type('d');
    else
      type('s'), type('d');
    turned = Clock::now();
  }
  const bool over = candidates.front().over;
  if (!ended && !over)
    type('x');
  const Clock::time_point quit = Clock::now();
  int status = -1;
  while (status == -1 && Clock::now() - quit < std::chrono::seconds(20)) {
    pump(20);
    status = WaitFor(t.pid, 1);
  }
  pump(100); // what it wrote last
  const double seconds = std::chrono::duration<double>(quit - start).count();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(wrong, "") << "a screen that no frame of the rules shows";
  EXPECT_GE(candidates.front().score, 10) << "a fruit eaten at least";
  EXPECT_GE(typed.size(), 6u) << "keys typed";
  EXPECT_GE(static_cast<double>(screens) / seconds, setting.minShownS) << screens << " screens";
  std::printf("%s: %.1f screens a second, score %d\n", setting.name,
              static_cast<double>(screens) / seconds, candidates.front().score);
  for (const State &s : candidates) // but the last, if a crash came first
    EXPECT_GE(s.keys + 1, typed.size()) << "keys the game never took";
  struct pollfd unread = {t.slave, POLLIN, 0};
  EXPECT_EQ(poll(&unread, 1, 0), 0) << "an answer left for the shell";
  close(t.master);
  close(t.slave);
}

INSTANTIATE_TEST_SUITE_P(Terminals, Screens,
                         // The least screens a second: well below what a fast terminal shows
                         // (about 97; fewer under the sanitizers), well above a game stalled by
                         // lost answers (one a second).
                         ::testing::Values(Setting{"fast", 0, false, false, 30},
                                           Setting{"serial", 1920, false, false, 5},
                                           Setting{"everyOther", 0, true, false, 10},
                                           Setting{"controlC", 0, false, true, 10}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
