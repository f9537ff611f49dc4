#include "game_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include <fcntl.h>
#include <poll.h>
#if defined(__APPLE__) || defined(__OpenBSD__) || defined(__NetBSD__)
#include <util.h> // openpty
#elif defined(__FreeBSD__)
#include <libutil.h> // openpty
#else
#include <pty.h> // openpty
#endif
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "screen.h"
#include "terminal.h"

extern char **environ;

static char gamePath[] = WRAPTAIL_BINARY;
static char *gameCommand[] = {gamePath, nullptr};

char *const *GameCommand() { return gameCommand; }

static long NowMs() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// Fills a pipe through its non-blocking write end; how many bytes it took.
static std::size_t Fill(int writer) {
  fcntl(writer, F_SETFL, O_NONBLOCK);
  const char filler[4096] = {};
  std::size_t filled = 0;
  for (ssize_t n; (n = write(writer, filler, sizeof filler)) > 0;)
    filled += static_cast<std::size_t>(n);
  for (ssize_t n; (n = write(writer, filler, 1)) > 0;) // past a page that was only part free
    filled += static_cast<std::size_t>(n);
  return filled;
}

// Spawns command with in as its standard input and a new pipe as its standard
// output; closes in. With filled given, the output pipe is left non-blocking
// and full, and *filled says how many bytes fill it. The game's pid and the
// pipe's read end, or -1s.
static OnPipes Spawn(char *const *command, int in, int keys, std::size_t *filled = nullptr) {
  if (command == nullptr)
    command = gameCommand;
  int out[2];
  if (in < 0 || pipe(out) != 0) {
    for (int fd : {in, keys})
      if (fd >= 0)
        close(fd);
    return {-1, -1, -1};
  }
  if (filled != nullptr)
    *filled = Fill(out[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  for (int fd : {in, keys, out[0], out[1]})
    if (fd >= 0)
      posix_spawn_file_actions_addclose(&actions, fd);
  pid_t pid;
  int spawned = posix_spawn(&pid, command[0], &actions, nullptr, command, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in);
  close(out[1]);
  if (spawned != 0) {
    if (keys >= 0)
      close(keys);
    close(out[0]);
    return {-1, -1, -1};
  }
  return {pid, keys, out[0]};
}

OnPipes StartOnPipes(char *const *command) {
  int in[2];
  if (pipe(in) != 0)
    return {-1, -1, -1};
  return Spawn(command, in[0], in[1]);
}

// A pipe holding keys, its write end closed: the read end, or -1 if the pipe
// cannot hold them all.
static int ScriptPipe(const std::string &keys) {
  int in[2];
  if (pipe(in) != 0)
    return -1;
  fcntl(in[1], F_SETFL, O_NONBLOCK); // a script the pipe cannot hold is refused, not fed late
  const ssize_t n = keys.empty() ? 0 : write(in[1], keys.data(), keys.size());
  close(in[1]);
  if (n != static_cast<ssize_t>(keys.size())) {
    std::fprintf(stderr, "a key script of %zu bytes does not fit in a pipe\n", keys.size());
    close(in[0]);
    return -1;
  }
  return in[0];
}

// True once pid waits in select or poll (Linux, where /proc shows the wait
// as poll_schedule_timeout or, in later kernels, do_select), or has ended.
static bool WaitsForRoomOrEnded(int pid) {
  char wchan[64] = {};
  FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/wchan").c_str(), "r");
  if (f == nullptr)
    return true;
  const bool waiting = std::fgets(wchan, sizeof wchan, f) != nullptr &&
                       (std::strstr(wchan, "poll") || std::strstr(wchan, "select"));
  std::fclose(f);
  int status;
  return waiting || waitpid(pid, &status, WNOHANG | WNOWAIT) == pid;
}

static Finished Run(const std::string &input, int timeoutSeconds, bool fullOutput) {
  // Every key is in the pipe, and its end behind them, before the game can
  // read: each frame's Input finds the script's next key, whatever the timing.
  std::size_t filled = 0;
  const OnPipes game = Spawn(nullptr, ScriptPipe(input), -1, fullOutput ? &filled : nullptr);
  if (game.pid < 0)
    return {"", -1};
  std::string output;
  const long deadline = NowMs() + timeoutSeconds * 1000L;
  // The reader is slow: it reads once the game has found the pipe full and
  // waits for room.
  while (fullOutput && !WaitsForRoomOrEnded(game.pid) && NowMs() < deadline) {
    struct timespec nap = {0, 1000000};
    nanosleep(&nap, nullptr);
  }
  for (;;) {
    struct pollfd frames = {game.frames, POLLIN, 0};
    const long left = deadline - NowMs();
    if (left <= 0) {
      kill(game.pid, SIGKILL);
      break;
    }
    const int ready = poll(&frames, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR)
      break;
    if (ready <= 0)
      continue;
    char buf[65536];
    ssize_t n = read(game.frames, buf, sizeof buf);
    if (n <= 0)
      break;
    output.append(buf, static_cast<std::size_t>(n));
  }
  close(game.frames);
  int status = -1;
  while (waitpid(game.pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {output.substr(std::min(filled, output.size())), status};
}

Finished RunOnPipe(const std::string &input, int timeoutSeconds) {
  return Run(input, timeoutSeconds, false);
}

Finished RunOnFullPipe(const std::string &input, int timeoutSeconds) {
  return Run(input, timeoutSeconds, true);
}

InTerminal StartInTerminal(int rows, int columns, Attach attach, char *const *command) {
  if (command == nullptr)
    command = gameCommand;
  struct winsize size {};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
    return {-1, -1, -1, {}};
  struct termios before {};
  tcgetattr(slave, &before);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const bool keysOnly =
        attach == Attach::KeysOnlyHangUpIgnored || attach == Attach::KeysOnlyNotControlling;
    if (attach == Attach::Controlling || attach == Attach::HangUpIgnored ||
        attach == Attach::KeysOnlyHangUpIgnored)
      ioctl(slave, TIOCSCTTY, 0);
    if (attach == Attach::HangUpIgnored || attach == Attach::KeysOnlyHangUpIgnored)
      std::signal(SIGHUP, SIG_IGN);
    const int none = open("/dev/null", O_RDWR);
    dup2(attach == Attach::OutputOnly ? none : slave, STDIN_FILENO);
    dup2(keysOnly ? none : slave, STDOUT_FILENO);
    dup2(keysOnly ? none : slave, STDERR_FILENO);
    close(none);
    close(master);
    close(slave);
    execv(command[0], command);
    _exit(127);
  }
  return {pid, master, slave, before};
}

void AnswerRequests(int fd, const std::string &got, std::size_t from) {
  // A screen for each terminal, fed what it has been sent, so that each
  // request is answered as a terminal answers it: where its cursor is. A
  // stream read again from its start is a new terminal's.
  struct Terminal {
    Screen screen{30, 80};
    std::size_t taken = 0;
  };
  static std::map<int, Terminal> terminals;
  Terminal &t = terminals[fd];
  if (from < t.taken || from == 0)
    t = Terminal{};
  t.screen.Take(got.substr(from));
  t.taken = got.size();
  const std::string answers = t.screen.answers;
  t.screen.answers.clear();
  if (!answers.empty() && write(fd, answers.data(), answers.size()) < 0)
    return;
}

bool ReadUntil(int fd, std::string &got, const std::function<bool(const std::string &)> &done,
               int timeoutMs, Answers answers) {
  const long end = NowMs() + timeoutMs;
  for (long now = NowMs(); !done(got) && now < end; now = NowMs()) {
    struct pollfd p = {fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(end - now));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      break;
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
      break;
    const std::size_t from = got.size();
    got.append(buf, static_cast<std::size_t>(n));
    if (answers == Answers::AsTerminals)
      AnswerRequests(fd, got, from);
  }
  return done(got);
}

int WaitFor(int pid, int timeoutMs) {
  const long end = NowMs() + timeoutMs;
  int status = 0;
  while (NowMs() < end) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid)
      return status;
    if (done < 0 && errno != EINTR)
      return -1;
    struct timespec nap = {0, 5000000};
    nanosleep(&nap, nullptr);
  }
  return -1;
}
