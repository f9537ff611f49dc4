// How close wraptail's frames come to their floor, on a pipe, in a
// pseudo-terminal and in a tmux pane; how long a key takes to reach the
// screen; what a frame costs in CPU time; and, beside them, what spawning the
// clear command would add to every frame. Each figure is the median over
// several runs.
//
// The floor is frame_floor, which makes the same writes per frame as the game
// and pauses 10 ms as the game does, and does nothing else: what the game costs above
// it is its own doing, what the floor costs above 10 ms is the output's.
//
// On the pipe and the pseudo-terminal the game runs on one core and the
// benchmark reads its output on the other, spinning on non-blocking reads:
// the arrival time of every frame is then exact, but no terminal reads that
// way. In the tmux pane a real terminal emulator reads and draws the output
// as it would for a player; there only the whole run is timed.
// Usage: frame_bench [runs]   (3 by default)
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "game_process.h"
#include "screen.h"
#include "terminal.h"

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

// A game's output as it arrives: the text, and when each frame's start came
// in.
struct Stream {
  std::string text;
  std::vector<Clock::time_point> frameAt;
  std::vector<std::size_t> frameStart; // offset of each frame's first line
};

// Reads what fd has, spinning up to waitMs for it, and answers on fd what a
// terminal answers; false at the end of output.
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
  // Every frame starts with the cursor sent home: alone on a terminal, where
  // the frame is drawn over the last, and as the clear sequence's start
  // elsewhere.
  const std::string home = cursorHome;
  std::size_t from = s.text.size() < home.size() ? 0 : s.text.size() - home.size() + 1;
  s.text.append(buf, static_cast<std::size_t>(n));
  // A terminal answers each request for its attributes as it reads it.
  AnswerRequests(fd, s.text, s.text.size() - static_cast<std::size_t>(n));
  for (std::size_t at = s.text.find(home, from); at != std::string::npos;
       at = s.text.find(home, at + 1)) {
    s.frameAt.push_back(now);
    s.frameStart.push_back(at + home.size());
  }
  return true;
}

struct Cadence {
  double mean, p99, cpuUs;
  double bytes = 0, writes = 0; // per frame, on the pipe and the terminal
};

// Microseconds of CPU time, user and system, per frame.
double CpuUs(const struct rusage &use, std::size_t frameCount) {
  return (static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e6 +
          static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec)) /
         static_cast<double>(frameCount);
}

// The keys of a measured game: d, which sets the head going right along its
// row, then no-op keys, then x; frames + 1 frames.
const std::string script = 'd' + std::string(frames - 1, 'q') + 'x';

// The write calls pid has made, from /proc (Linux); -1 elsewhere. Read from
// a program that has ended and is not reaped yet.
double Writes(int pid) {
  FILE *io = std::fopen(("/proc/" + std::to_string(pid) + "/io").c_str(), "r");
  if (io == nullptr)
    return -1;
  char line[128];
  double writes = -1;
  while (std::fgets(line, sizeof line, io) != nullptr)
    if (std::sscanf(line, "syscw: %lf", &writes) == 1)
      break;
  std::fclose(io);
  return writes;
}

// The floor's command, for frames + 1 frames as the game plays.
char floorPath[] = WRAPTAIL_FLOOR;
std::string floorFrames = std::to_string(frames + 1);
char *floorCommand[] = {floorPath, &floorFrames[0], nullptr};

// Frame periods and CPU time of the program on screen: the game, fed the
// script on keys once its first frame is in, or the floor (keys -1).
Cadence Measure(int pid, int keys, int screen) {
  Stream s;
  while (s.frameAt.empty() && Pump(screen, s, 1000)) {
  }
  if (keys >= 0 && write(keys, script.data(), script.size()) != static_cast<ssize_t>(script.size()))
    std::perror("write");
  while (Pump(screen, s, 2000) && s.frameAt.size() < frames + 1) {
  }
  siginfo_t ended{};
  waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT);
  const double writes = Writes(pid);
  int status;
  struct rusage use {};
  wait4(pid, &status, 0, &use);
  std::vector<double> periods;
  for (std::size_t i = 2; i < s.frameAt.size(); i++)
    periods.push_back(Ms(s.frameAt[i] - s.frameAt[i - 1]));
  // Bytes and writes of the frames alone, the first and the way out left aside.
  const double n = static_cast<double>(s.frameAt.size() - 2);
  const double bytes = s.frameStart.size() > 2
                           ? static_cast<double>(s.frameStart.back() - s.frameStart[1]) / (n - 1)
                           : 0;
  return {Mean(periods), Percentile(periods, 0.99), CpuUs(use, s.frameAt.size()), bytes,
          writes / static_cast<double>(s.frameAt.size())};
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

// Lets the benchmark, and what it starts from now, run on any core.
void OnAnyCore() {
#ifdef __linux__
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  for (long cpu = 0; cpu < sysconf(_SC_NPROCESSORS_ONLN) && cpu < CPU_SETSIZE; cpu++)
    CPU_SET(static_cast<int>(cpu), &cpus);
  sched_setaffinity(0, sizeof cpus, &cpus);
#endif
}

Cadence OnPipe(bool floor) {
  const OnPipes game = OnGameCore([&] { return StartOnPipes(floor ? floorCommand : nullptr); });
  const Cadence c = Measure(game.pid, floor ? -1 : game.keys, game.frames);
  close(game.keys);
  close(game.frames);
  return c;
}

InTerminal Terminal() { return StartInTerminal(30, 80); }

Cadence InPty(bool floor) {
  const InTerminal game = OnGameCore(
      [&] { return StartInTerminal(30, 80, Attach::Controlling, floor ? floorCommand : nullptr); });
  const Cadence c = Measure(game.pid, floor ? -1 : game.master, game.master);
  close(game.master);
  close(game.slave);
  return c;
}

// Runs a command and returns what it wrote to standard output, its last line
// end dropped; empty if it could not run. A command that leaves a daemon
// behind must not be given the pipe (capture false), or it never ends.
std::string Output(std::vector<std::string> command, bool capture = true) {
  std::vector<char *> argv;
  for (std::string &word : command)
    argv.push_back(&word[0]);
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0)
    return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture)
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  pid_t pid;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; spawned == 0 && (n = read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status;
  if (spawned == 0)
    waitpid(pid, &status, 0);
  if (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

// A tmux server of the benchmark's own, with one pane of 80x30 whose terminal
// the measured programs write to.
const std::string tmuxServer = "wraptail-bench-" + std::to_string(getpid());
std::vector<std::string> Tmux(std::vector<std::string> args) {
  args.insert(args.begin(), {"tmux", "-L", tmuxServer, "-f", "/dev/null"});
  return args;
}

// The pane's terminal, or empty without tmux.
std::string OpenPane() {
  Output(Tmux({"new-session", "-d", "-x", "80", "-y", "30", "sleep 3600"}), false);
  return Output(Tmux({"display-message", "-p", "#{pane_tty}"}));
}

// The game (keys from a file) or the floor, its output to the pane: the
// mean period of the whole run, start and end included, and its CPU time.
// Nothing is pinned to a core, as nothing is when a player plays.
Cadence InTmux(const std::string &pane, bool floor) {
  OnAnyCore();
  char keysPath[] = "/tmp/wraptail-bench-keys-XXXXXX";
  const int keys = mkstemp(keysPath);
  const int screen = open(pane.c_str(), O_WRONLY | O_NOCTTY);
  if (keys < 0 || screen < 0 ||
      write(keys, script.data(), script.size()) != static_cast<ssize_t>(script.size()) ||
      lseek(keys, 0, SEEK_SET) != 0)
    return {0, 0, 0};
  unlink(keysPath);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, keys, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, screen, STDOUT_FILENO);
  char *const *command = floor ? floorCommand : GameCommand();
  const Clock::time_point start = Clock::now();
  pid_t pid;
  const int spawned = posix_spawn(&pid, command[0], &actions, nullptr, command, environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage use {};
  if (spawned == 0)
    wait4(pid, &status, 0, &use);
  const double mean = Ms(Clock::now() - start) / (frames + 1);
  close(keys);
  close(screen);
  return {spawned == 0 ? mean : 0, 0, CpuUs(use, frames + 1)};
}

// Key-to-screen latency in a pseudo-terminal that answers as a terminal
// does: the head goes up and down its column, and each key's time is from
// writing it to the arrival of the first screen that shows the head moved
// the new way.
std::vector<double> KeyLatency() {
  const InTerminal game = OnGameCore(Terminal);
  Screen screen(30, 80);
  std::pair<int, int> head{-1, -1}, before{-1, -1};
  Clock::time_point shownAt;
  screen.onShow = [&](const Screen &shown) {
    before = head;
    head = shown.Head();
    shownAt = Clock::now();
  };
  Stream s;
  // Reads what has come onto the screen.
  const auto pump = [&](int waitMs) {
    const std::size_t had = s.text.size();
    const bool more = Pump(game.master, s, waitMs);
    screen.Take(s.text.substr(had));
    return more;
  };
  while (head.first < 0 && pump(1000)) {
  }
  std::vector<double> samples;
  char key = 'w';
  std::srand(7);
  while (static_cast<int>(samples.size()) < keySamples) {
    const Clock::time_point wait =
        Clock::now() + std::chrono::microseconds(std::rand() % 10000 + 10000);
    while (Clock::now() < wait)
      pump(0);
    const Clock::time_point sent = Clock::now();
    const int column = head.first;
    if (write(game.master, &key, 1) != 1)
      break;
    const int step = key == 'w' ? 16 : 1; // a row up or down, modulo 17
    bool shown = false;
    while (!shown && pump(1) && Ms(Clock::now() - sent) < 500)
      shown = head.first == column && before.first == column &&
              head.second == (before.second + step) % 17;
    if (!shown)
      break;
    samples.push_back(Ms(shownAt - sent));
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

// One output's figures over the runs, the game's and the floor's.
struct Row {
  explicit Row(const char *rowName) : name(rowName) {}
  const char *name;
  std::vector<double> mean, p99, cpu, floorMean, bytes, writes;
  void Add(const Cadence &game, const Cadence &floor) {
    mean.push_back(game.mean);
    p99.push_back(game.p99);
    cpu.push_back(game.cpuUs);
    floorMean.push_back(floor.mean);
    bytes.push_back(game.bytes);
    writes.push_back(game.writes);
  }
  void Print() const {
    const double m = Median(mean), f = Median(floorMean);
    char p99Text[32] = "          -";
    if (Median(p99) > 0)
      std::snprintf(p99Text, sizeof p99Text, "%8.3f ms", Median(p99));
    char bytesText[32] = "           -", writesText[32] = "            -";
    if (Median(bytes) > 0)
      std::snprintf(bytesText, sizeof bytesText, "%12.1f", Median(bytes));
    if (Median(writes) > 0)
      std::snprintf(writesText, sizeof writesText, "%13.2f", Median(writes));
    std::printf(
        "| %-8s | %8.3f ms | %7.4f | %8.3f ms | %7.4f | %12.4f | %s | %9.1f us | %s | %s |\n", name,
        m, m / floorMs, f, f / floorMs, m / f, p99Text, Median(cpu), bytesText, writesText);
  }
};

} // namespace

int main(int argc, char **argv) {
  if (sysconf(_SC_NPROCESSORS_ONLN) < 2) {
    std::fprintf(stderr, "frame_bench needs two cores: one for the game, one to watch it\n");
    return 1;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (!std::getenv("TERM"))
    setenv("TERM", "xterm", 1);
  const std::string pane = OpenPane();
  if (!pane.empty())
    InTmux(pane, true); // tmux's first run in a new pane is slower: not counted
  Row pipeRow("pipe"), ptyRow("terminal"), tmuxRow("tmux");
  std::vector<double> keyMedian, keyP99, clearMs;
  for (int run = 0; run < runs; run++) {
    pipeRow.Add(OnPipe(false), OnPipe(true));
    ptyRow.Add(InPty(false), InPty(true));
    if (!pane.empty())
      tmuxRow.Add(InTmux(pane, false), InTmux(pane, true));
    const std::vector<double> keys = KeyLatency();
    keyMedian.push_back(Percentile(keys, 0.5));
    keyP99.push_back(Percentile(keys, 0.99));
    clearMs.push_back(SpawnClearMs());
  }
  if (!pane.empty())
    Output(Tmux({"kill-server"}));

  struct utsname host {};
  uname(&host);
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&now));
  std::printf("wraptail frame benchmark, %s, %s %s %s, %ld cores; medians of %d runs\n\n", date,
              host.sysname, host.release, host.machine, sysconf(_SC_NPROCESSORS_ONLN), runs);
  std::printf("| output   | game period | / 10 ms | floor period | / 10 ms | game / floor | "
              "game p99    | CPU per frame | bytes/frame | writes/frame |\n");
  std::printf("|----------|-------------|---------|--------------|---------|--------------|"
              "-------------|---------------|-------------|--------------|\n");
  pipeRow.Print();
  ptyRow.Print();
  if (pane.empty())
    std::printf("| tmux     | not measured: tmux is not installed\n");
  else
    tmuxRow.Print();
  std::printf("\nkey to screen (terminal): median %.2f ms, p99 %.2f ms = %.2f frame periods\n",
              Median(keyMedian), Median(keyP99), Median(keyP99) / Median(ptyRow.mean));
  const double clear = Median(clearMs);
  std::printf("spawning `clear` per frame: %.2f ms a call; a port clearing that way would run "
              "at %.3f ms a frame (%.2f x 10 ms)\n",
              clear, Median(ptyRow.mean) + clear, (Median(ptyRow.mean) + clear) / floorMs);
  return 0;
}
