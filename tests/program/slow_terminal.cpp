// A terminal of its own for the built game, or for an ssh client that runs
// it elsewhere: a pseudo-terminal of 30 rows by 80 columns that reads what
// the program writes at most RATE bytes a second (0: as fast as it comes),
// takes it in on a Screen and answers what the program asks, as a terminal
// does once it has read that far; with RATE ending in /2 (as 0/2), it
// answers every other request only, dropping the others. RATE may also
// carry @MS, a terminal that takes its input in batches, every MS
// milliseconds, all there is at once, and shows the screen once a batch (as
// the terminals that draw at their own frame rate do), and z, a terminal
// whose position reports count from 0. It plays as a player would and says
// what the player saw:
//
//   - the head still for STILL seconds;
//   - KEYS steering keys, d then s and d by turns, each typed a little
//     while after the last showed: from each key to the first screen that
//     shows the head turned by it (key to screen), and, over those seconds,
//     the head's pace as the screens show it (over the screens that came
//     close enough together to tell how far it went) and the screens shown
//     a second;
//   - with MOVE given, the head going right until MOVE seconds from the
//     start, and KEYS keys again;
//   - x, and the time from it to the end of the program's output.
//
// Its last line, "measured:", gives the figures for a script to read: for
// each round of keys its start (s), the key to screen median and p99 (ms),
// the pace (cells/s) and the screens a second, then x to the end (ms) and
// the keys that never showed. The line before it, "a frame:", the position
// requests and the bytes the program wrote a frame while the keys were typed.
// Usage: slow_terminal RATE[/2][@MS][z] STILL KEYS [MOVE] -- COMMAND [ARGUMENT...]
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "game_process.h"
#include "screen.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  if (v.empty())
    return -1;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

// The terminal: the program's pseudo-terminal read at the rate, its screen.
struct Terminal {
  InTerminal program;
  double rate;                      // bytes a second read at most; 0 for no limit
  bool everyOther = false;          // drops every other answer
  bool dropNext = false;            // the next answer is dropped
  double allowance = 0;             // bytes that may be read now
  Clock::time_point lastRead{};     // when the allowance was last topped up
  Screen screen{30, 80};            // what the player sees
  bool ended = false;               // the program's output has ended
  Clock::time_point endedAt{};      // when it did
  std::pair<int, int> head{-1, -1}; // the head on the last screen shown
  int shows = 0;                    // screens shown so far
  Clock::time_point shownAt{};      // when the last was
  int batchMs = 0;                  // the input taken in batches this far apart, or 0
  int requests = 0;                 // position requests the program has written
  long long bytes = 0;              // bytes the program has written
  Clock::time_point nextBatch{};    // when the next batch is taken

  // Takes what the program wrote onto the screen and answers what it asked.
  void Take(const char *data, std::size_t length) {
    bytes += static_cast<long long>(length);
    screen.Take(std::string(data, length));
    for (std::size_t at = 0; at < screen.answers.size();) {
      const std::size_t end = screen.answers.find_first_of("Rcn", at) + 1;
      if (!(everyOther && dropNext) &&
          write(program.master, screen.answers.data() + at, end - at) < 0)
        std::perror("answer");
      dropNext = !dropNext;
      requests += screen.answers[end - 1] == 'R' ? 1 : 0;
      at = end;
    }
    screen.answers.clear();
  }

  // At the batch's time, takes all the program has written so far, showing
  // the screen once at the end if any of it ended a frame; else waits a
  // millisecond.
  void TakeBatch() {
    if (Clock::now() < nextBatch) {
      struct timespec nap = {0, 1000000};
      nanosleep(&nap, nullptr);
      return;
    }
    while (Clock::now() >= nextBatch)
      nextBatch += std::chrono::milliseconds(batchMs);
    bool framed = false;
    std::function<void(const Screen &)> show = std::move(screen.onShow);
    screen.onShow = [&framed](const Screen &) { framed = true; };
    for (struct pollfd p = {program.master, POLLIN, 0}; poll(&p, 1, 0) > 0;) {
      char buf[65536];
      const ssize_t n = read(program.master, buf, sizeof buf);
      if (n <= 0) {
        ended = true;
        endedAt = Clock::now();
        break;
      }
      Take(buf, static_cast<std::size_t>(n));
    }
    screen.onShow = std::move(show);
    if (framed && screen.onShow)
      screen.onShow(screen);
  }

  // Reads what the rate allows, up to waitMs for it, and answers.
  void Pump(int waitMs) {
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(waitMs);
    do {
      const Clock::time_point now = Clock::now();
      if (batchMs > 0) {
        TakeBatch();
        continue;
      }
      if (rate > 0) {
        allowance = std::min(allowance + rate * Ms(now - lastRead) / 1000, rate / 50 + 64);
        lastRead = now;
      }
      const std::size_t may = rate > 0 ? static_cast<std::size_t>(allowance) : 65536;
      struct pollfd p = {program.master, POLLIN, 0};
      if (may == 0) { // nothing more this millisecond
        struct timespec nap = {0, 1000000};
        nanosleep(&nap, nullptr);
        continue;
      }
      if (poll(&p, 1, 1) <= 0)
        continue;
      char buf[65536];
      const ssize_t n = read(program.master, buf, std::min(may, sizeof buf));
      if (n <= 0) {
        ended = true;
        endedAt = Clock::now();
        return;
      }
      allowance -= static_cast<double>(n);
      Take(buf, static_cast<std::size_t>(n));
    } while (!ended && Clock::now() < until);
  }

  void Type(char key) {
    if (write(program.master, &key, 1) != 1)
      std::perror("key");
  }
};

// One round of keys and what it showed.
struct Round {
  double startS;            // seconds from the start of play
  std::vector<double> keys; // key to screen of each key that showed, ms
  int lost = 0;             // keys that never showed
  double pace = 0;          // cells a second the head went, as the screens show it
  double shownPerS = 0;     // screens shown a second
};

// Types keys d, s, d, ... each once the last has shown and a little while
// after, and measures the round.
Round Steer(Terminal &t, int keys, Clock::time_point start, std::mt19937 &random) {
  Round round{Ms(Clock::now() - start) / 1000, {}, 0, 0, 0};
  const Clock::time_point from = Clock::now();
  const int showsBefore = t.shows;
  double cells = 0, paced = 0; // cells gone between screens close enough to tell, and their ms
  std::pair<int, int> last = t.head;
  t.screen.onShow = [&](const Screen &shown) {
    const std::pair<int, int> head = shown.Head();
    const double gap = Ms(Clock::now() - t.shownAt);
    t.shows++;
    t.shownAt = Clock::now();
    // The head goes right or down, once the first key has set it going: how
    // far, modulo the board, so told only where the screens came less than
    // 16 steps apart.
    if (head.first >= 0 && last.first >= 0 && gap < 150 && !round.keys.empty()) {
      cells += (head.first - last.first + 20) % 20 + (head.second - last.second + 17) % 17;
      paced += gap;
    }
    last = t.head = head;
  };
  for (int k = 0; k < keys && !t.ended; k++) {
    const bool turnRight = k % 2 == 0;
    const std::pair<int, int> at = t.head;
    const Clock::time_point typed = Clock::now();
    t.Type(turnRight ? 'd' : 's');
    bool shown = false;
    while (!shown && !t.ended && Clock::now() - typed < std::chrono::seconds(10)) {
      t.Pump(1);
      shown =
          t.head.first >= 0 && (turnRight ? t.head.first != at.first : t.head.second != at.second);
    }
    if (shown) {
      round.keys.push_back(Ms(t.shownAt - typed));
    } else { // the screen has stalled: the rest of the round would wait as long
      round.lost += keys - k;
      std::printf("key %d of %d did not show within 10 s; the round ends\n", k + 1, keys);
      break;
    }
    const Clock::time_point next =
        Clock::now() + std::chrono::milliseconds(std::uniform_int_distribution<>(100, 300)(random));
    while (!t.ended && Clock::now() < next)
      t.Pump(1);
  }
  const double seconds = Ms(Clock::now() - from) / 1000;
  round.pace = paced > 0 ? cells * 1000 / paced : 0;
  round.shownPerS = (t.shows - showsBefore) / seconds;
  t.screen.onShow = [&t](const Screen &shown) {
    t.shows++;
    t.shownAt = Clock::now();
    t.head = shown.Head();
  };
  return round;
}

void Report(const Round &r) {
  std::printf("after %.0f s: key to screen median %.0f ms, p99 %.0f ms (%zu keys, %d never "
              "shown); head %.1f cells/s; %.1f screens/s\n",
              r.startS, Percentile(r.keys, 0.5), Percentile(r.keys, 0.99), r.keys.size(), r.lost,
              r.pace, r.shownPerS);
}

} // namespace

int main(int argc, char **argv) {
  int dashes = 1;
  while (dashes < argc && std::strcmp(argv[dashes], "--") != 0)
    dashes++;
  if (dashes < 4 || dashes + 1 >= argc) {
    std::fprintf(
        stderr,
        "usage: slow_terminal RATE[/2][@MS][z] STILL KEYS [MOVE] -- COMMAND [ARGUMENT...]\n");
    return 2;
  }
  const double rate = std::atof(argv[1]), still = std::atof(argv[2]);
  const int keys = std::atoi(argv[3]);
  const double move = dashes > 4 ? std::atof(argv[4]) : 0;
  std::signal(SIGPIPE, SIG_IGN);
  Terminal t{StartInTerminal(30, 80, Attach::Controlling, argv + dashes + 1), rate};
  t.everyOther = std::strstr(argv[1], "/2") != nullptr;
  if (const char *batch = std::strchr(argv[1], '@'))
    t.batchMs = std::atoi(batch + 1);
  if (std::strchr(argv[1], 'z') != nullptr)
    t.screen.reportsFrom = 0;
  if (t.program.pid < 0) {
    std::perror("slow_terminal");
    return 1;
  }
  // Only the program holds the terminal: its output ends when the program has.
  close(t.program.slave);
  t.program.slave = -1;
  t.lastRead = t.nextBatch = Clock::now();
  t.screen.onShow = [&t](const Screen &shown) {
    t.shows++;
    t.shownAt = Clock::now();
    t.head = shown.Head();
  };
  std::mt19937 random(7);
  // The game's first frame, then the head still.
  while (!t.ended && t.head.first < 0 && t.shows < 1000)
    t.Pump(100);
  const Clock::time_point start = Clock::now();
  while (!t.ended && Clock::now() - start < std::chrono::duration<double>(still))
    t.Pump(10);
  const int requestsBefore = t.requests, framesBefore = t.screen.shown;
  const long long bytesBefore = t.bytes;
  std::vector<Round> rounds{Steer(t, keys, start, random)};
  Report(rounds.back());
  if (move > 0) {
    t.Type('d');
    while (!t.ended && Clock::now() - start < std::chrono::duration<double>(move))
      t.Pump(10);
    rounds.push_back(Steer(t, keys, start, random));
    Report(rounds.back());
  }
  const int frames = t.screen.shown - framesBefore;
  std::printf("a frame: %.2f requests, %.0f bytes\n",
              frames > 0 ? static_cast<double>(t.requests - requestsBefore) / frames : 0.0,
              frames > 0 ? static_cast<double>(t.bytes - bytesBefore) / frames : 0.0);
  const Clock::time_point quit = Clock::now();
  t.Type('x');
  while (!t.ended && Clock::now() - quit < std::chrono::seconds(30))
    t.Pump(100);
  const double endMs = t.ended ? Ms(t.endedAt - quit) : -1;
  if (!t.ended)
    std::printf("the output did not end within 30 s of x\n");
  std::printf("x to the end: %.0f ms\n", endMs);
  if (!t.ended)
    kill(t.program.pid, SIGKILL);
  const int status = WaitFor(t.program.pid, 20000);
  int lost = 0;
  std::printf("measured:");
  for (const Round &r : rounds) {
    std::printf(" %.0f %.1f %.1f %.1f %.1f", r.startS, Percentile(r.keys, 0.5),
                Percentile(r.keys, 0.99), r.pace, r.shownPerS);
    lost += r.lost;
  }
  std::printf(" %.0f %d\n", endMs, lost);
  close(t.program.master);
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
