// How close wraptail's frames come to their 10 ms floor, on a pipe and in a
// pseudo-terminal, how long a key takes to reach the screen, what a frame
// costs in CPU time, and, beside them, what spawning the clear command would
// add to every frame. Each figure is the median over several runs.
//
// The game runs on one core and the benchmark reads its output on the other,
// spinning on non-blocking reads: the arrival times are then exact, and the
// game's writes find no sleeping reader to wake on every line (which on a
// virtual machine costs several microseconds a line, a cost that belongs to
// how the reader waits rather than to the game).
// Usage: frame_bench [runs]   (3 by default)
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "game_process.h"
#include "platform.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double floorMs = 10.0; // the pause every frame must take
constexpr int frames = 500;      // frames per period measurement
constexpr int keySamples = 150;  // key-to-screen measurements per run

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

double Mean(const std::vector<double> &v) {
  double sum = 0;
  for (double d : v)
    sum += d;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// A game's output as it arrives: the text, and when each frame's clear
// sequence came in.
struct Stream {
  std::string text;
  std::vector<Clock::time_point> frameAt;
  std::vector<std::size_t> frameStart; // offset of each frame's first line
};

// Reads what fd has, spinning up to waitMs for it; false at the end of output.
bool Pump(int fd, Stream &s, int waitMs) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  char buf[65536];
  ssize_t n;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(waitMs);
  while ((n = read(fd, buf, sizeof buf)) < 0 && (errno == EAGAIN || errno == EINTR))
    if (Clock::now() >= until)
      return true;
  if (n <= 0)
    return false;
  const Clock::time_point now = Clock::now();
  const std::string clear = clearSequence;
  std::size_t from = s.text.size() < clear.size() ? 0 : s.text.size() - clear.size() + 1;
  s.text.append(buf, static_cast<std::size_t>(n));
  for (std::size_t at = s.text.find(clear, from); at != std::string::npos;
       at = s.text.find(clear, at + 1)) {
    s.frameAt.push_back(now);
    s.frameStart.push_back(at + clear.size());
  }
  return true;
}

struct Cadence {
  double mean, p99, cpuUs;
};

// Frame periods and CPU time of a game fed `frames` no-op keys, then x.
Cadence Measure(int pid, int keys, int screen) {
  Stream s;
  while (s.frameAt.empty() && Pump(screen, s, 1000)) {
  }
  const std::string script = std::string(frames, 'q') + 'x';
  if (write(keys, script.data(), script.size()) != static_cast<ssize_t>(script.size()))
    std::perror("write");
  while (Pump(screen, s, 2000) && s.frameAt.size() < frames + 1) {
  }
  int status;
  struct rusage use {};
  wait4(pid, &status, 0, &use);
  std::vector<double> periods;
  for (std::size_t i = 2; i < s.frameAt.size(); i++)
    periods.push_back(Ms(s.frameAt[i] - s.frameAt[i - 1]));
  const double cpuUs = (static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e6 +
                        static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec)) /
                       static_cast<double>(s.frameAt.size());
  return {Mean(periods), Percentile(periods, 0.99), cpuUs};
}

// Starts a game on the first core, the benchmark staying on the second.
template <typename Start> auto OnGameCore(Start start) {
#ifndef __linux__
  return start(); // no portable way to pin a process; both share the cores
#else
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  CPU_SET(0, &cpus);
  sched_setaffinity(0, sizeof cpus, &cpus);
  auto game = start();
  CPU_ZERO(&cpus);
  CPU_SET(1, &cpus);
  sched_setaffinity(0, sizeof cpus, &cpus);
  return game;
#endif
}

Cadence OnPipe() {
  const OnPipes game = OnGameCore(StartOnPipes);
  const Cadence c = Measure(game.pid, game.keys, game.frames);
  close(game.keys);
  close(game.frames);
  return c;
}

InTerminal Terminal() { return StartInTerminal(30, 80); }

Cadence InPty() {
  const InTerminal game = OnGameCore(Terminal);
  const Cadence c = Measure(game.pid, game.master, game.master);
  close(game.master);
  close(game.slave);
  return c;
}

// Row and column of the head in the frame starting at offset at, or -1s.
std::pair<int, int> HeadOf(const std::string &text, std::size_t at) {
  std::size_t line = text.find('\n', at);
  for (int row = 0; row < 17 && line != std::string::npos; row++) {
    std::size_t next = text.find('\n', line + 1);
    if (next == std::string::npos)
      break;
    std::size_t head = text.find('O', line + 1);
    if (head < next)
      return {row, static_cast<int>(head - line) - 2};
    line = next;
  }
  return {-1, -1};
}

// Key-to-screen latency in a pseudo-terminal: the head goes up and down its
// column, and each key's time is from writing it to the arrival of the first
// frame that shows the head moving the new way.
std::vector<double> KeyLatency() {
  const InTerminal game = OnGameCore(Terminal);
  Stream s;
  while (s.frameAt.size() < 2 && Pump(game.master, s, 1000)) {
  }
  std::vector<double> samples;
  char key = 'w';
  std::srand(7);
  while (static_cast<int>(samples.size()) < keySamples) {
    std::this_thread::sleep_for(std::chrono::microseconds(std::rand() % 10000 + 10000));
    Pump(game.master, s, 0);
    const std::size_t seen = s.frameAt.size();
    const Clock::time_point sent = Clock::now();
    if (write(game.master, &key, 1) != 1)
      break;
    const int step = key == 'w' ? 16 : 1; // a row up or down, modulo 17
    bool shown = false;
    for (std::size_t f = seen;
         !shown && Pump(game.master, s, 200) && Ms(Clock::now() - sent) < 500;) {
      for (; f + 1 < s.frameStart.size(); f++) {
        const auto before = HeadOf(s.text, s.frameStart[f - 1 > 0 ? f - 1 : 0]);
        const auto now = HeadOf(s.text, s.frameStart[f]);
        if (f > 0 && now.first == (before.first + step) % 17 && now.second == before.second) {
          samples.push_back(Ms(s.frameAt[f] - sent));
          shown = true;
          break;
        }
      }
    }
    if (!shown)
      break;
    key = key == 'w' ? 's' : 'w';
  }
  if (write(game.master, "x", 1) != 1)
    std::perror("write");
  WaitFor(game.pid, 2000);
  close(game.master);
  close(game.slave);
  return samples;
}

// What one run of the clear command costs, as a port that cleared the screen
// that way would pay every frame.
double SpawnClearMs() {
  const int calls = 60;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char name[] = "clear";
  char *argv[] = {name, nullptr};
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < calls; i++) {
    pid_t pid;
    if (posix_spawnp(&pid, name, &actions, nullptr, argv, environ) != 0)
      return -1;
    int status;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  return Ms(Clock::now() - start) / calls;
}

double Median(std::vector<double> v) { return Percentile(std::move(v), 0.5); }

} // namespace

int main(int argc, char **argv) {
  if (sysconf(_SC_NPROCESSORS_ONLN) < 2) {
    std::fprintf(stderr, "frame_bench needs two cores: one for the game, one to watch it\n");
    return 1;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (!std::getenv("TERM"))
    setenv("TERM", "xterm", 1);
  std::vector<double> pipeMean, pipeP99, pipeCpu, ptyMean, ptyP99, ptyCpu, keyMedian, keyP99,
      clearMs;
  for (int run = 0; run < runs; run++) {
    const Cadence p = OnPipe(), t = InPty();
    pipeMean.push_back(p.mean);
    pipeP99.push_back(p.p99);
    pipeCpu.push_back(p.cpuUs);
    ptyMean.push_back(t.mean);
    ptyP99.push_back(t.p99);
    ptyCpu.push_back(t.cpuUs);
    const std::vector<double> keys = KeyLatency();
    keyMedian.push_back(Percentile(keys, 0.5));
    keyP99.push_back(Percentile(keys, 0.99));
    clearMs.push_back(SpawnClearMs());
  }

  struct utsname host {};
  uname(&host);
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&now));
  std::printf("wraptail frame benchmark, %s, %s %s %s, %ld cores; medians of %d runs\n\n", date,
              host.sysname, host.release, host.machine, sysconf(_SC_NPROCESSORS_ONLN), runs);
  std::printf("| output   | mean period | / 10 ms | p99 period | / 10 ms | CPU per frame |\n");
  std::printf("|----------|-------------|---------|------------|---------|---------------|\n");
  std::printf("| pipe     | %8.3f ms | %7.4f | %7.3f ms | %7.4f | %9.1f us |\n", Median(pipeMean),
              Median(pipeMean) / floorMs, Median(pipeP99), Median(pipeP99) / floorMs,
              Median(pipeCpu));
  std::printf("| terminal | %8.3f ms | %7.4f | %7.3f ms | %7.4f | %9.1f us |\n", Median(ptyMean),
              Median(ptyMean) / floorMs, Median(ptyP99), Median(ptyP99) / floorMs, Median(ptyCpu));
  std::printf("\nkey to screen (terminal): median %.2f ms, p99 %.2f ms = %.2f frame periods\n",
              Median(keyMedian), Median(keyP99), Median(keyP99) / Median(ptyMean));
  const double clear = Median(clearMs);
  std::printf("spawning `clear` per frame: %.2f ms a call; a port clearing that way would run "
              "at %.3f ms a frame (%.2f x 10 ms)\n",
              clear, Median(ptyMean) + clear, (Median(ptyMean) + clear) / floorMs);
  return 0;
}
