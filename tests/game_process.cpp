/*
 * Starts a program as a child, on a pair of pipes or on a pseudo-terminal, feeds it keys and
 * collects its output and exit status. StartOnPipes and StartInTerminal run gameCommand when given
 * no command, hand the parent's descriptors to the caller to close, and return a pid of -1 if the
 * start fails. RunOnPipe drives a whole pipe session through to reaping the child, while ReadFor
 * and WaitFor put a time limit on a descriptor or pid the caller holds.
 */
#include "game_process.h"

#include <cerrno>
#include <csignal>
#include <ctime>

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

extern char **environ;

static char gamePath[] = WRAPTAIL_BINARY;
static char *gameCommand[] = {gamePath, nullptr};

char *const *GameCommand() { return gameCommand; }

OnPipes StartOnPipes(char *const *command) {
  if (command == nullptr)
    command = gameCommand;
  int in[2], out[2];
  if (pipe(in) != 0)
    return {-1, -1, -1};
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return {-1, -1, -1};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // A child that kept in[1] would hold its own input open and never read an end of keys.
  for (int fd : {in[0], in[1], out[0], out[1]})
    posix_spawn_file_actions_addclose(&actions, fd);
  pid_t pid;
  int spawned = posix_spawn(&pid, command[0], &actions, nullptr, command, environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held out[1], reading the frames could not reach their end.
  close(in[0]);
  close(out[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    return {-1, -1, -1};
  }
  return {pid, in[1], out[0]};
}

Finished RunOnPipe(const std::string &input, int timeoutSeconds) {
  const OnPipes game = StartOnPipes();
  if (game.pid < 0)
    return {"", -1};
  // Feed the keys and drain the frames together, so neither pipe fills up.
  std::signal(SIGPIPE, SIG_IGN);
  // A blocking write to a full key pipe would stop the draining of frames; this way it takes what
  // fits and written marks the rest.
  fcntl(game.keys, F_SETFL, O_NONBLOCK);
  std::string output;
  std::size_t written = 0;
  const time_t deadline = time(nullptr) + timeoutSeconds;
  int inFd = input.empty() ? (close(game.keys), -1) : game.keys;
  for (;;) {
    struct pollfd fds[2] = {{game.frames, POLLIN, 0}, {inFd, POLLOUT, 0}};
    if (poll(fds, inFd < 0 ? 1 : 2, 200) < 0 && errno != EINTR)
      break;
    // A hang-up sets revents too, so the read then returns 0 and ends the loop.
    if (fds[0].revents) {
      char buf[65536];
      ssize_t n = read(game.frames, buf, sizeof buf);
      if (n <= 0)
        break;
      output.append(buf, static_cast<std::size_t>(n));
    }
    if (inFd >= 0 && fds[1].revents) {
      ssize_t n = write(inFd, input.data() + written, input.size() - written);
      if (n > 0)
        written += static_cast<std::size_t>(n);
      // EAGAIN leaves the rest for a later round; after another error the keys stop but the frames
      // are still drained.
      if (n < 0 && errno != EAGAIN) {
        close(inFd);
        inFd = -1;
      } else if (written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
    // Counted in whole seconds: a limit of 5 begun in second 100 kills at the first check in
    // second 106.
    if (time(nullptr) > deadline) {
      kill(game.pid, SIGKILL);
      break;
    }
  }
  if (inFd >= 0)
    close(inFd);
  close(game.frames);
  int status = -1;
  while (waitpid(game.pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {output, status};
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
    // Only a session leader without a controlling terminal can take one with TIOCSCTTY.
    setsid();
    if (attach != Attach::NotControlling)
      ioctl(slave, TIOCSCTTY, 0);
    // An ignored signal stays ignored across execv.
    if (attach == Attach::HangUpIgnored)
      std::signal(SIGHUP, SIG_IGN);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    close(master);
    close(slave);
    execv(command[0], command);
    _exit(127);
  }
  return {pid, master, slave, before};
}

static long NowMs() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

std::string ReadFor(int fd, int ms) {
  std::string got;
  const long end = NowMs() + ms;
  for (long now = NowMs(); now < end; now = NowMs()) {
    struct pollfd p = {fd, POLLIN, 0};
    // Waits only for what is left: with 300 ms asked and output at 120, at most 180 more.
    if (poll(&p, 1, static_cast<int>(end - now)) <= 0)
      break;
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
      break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// Returns the raw waitpid status, or -1 on timeout, which leaves the child running and unreaped.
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
