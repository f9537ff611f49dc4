/*
 * Moves bytes between the gate and the user's terminal, and turns signals into flags and a
 * readable pipe that poll can wait on. ReadInput reads once and has Sort part keys from answers,
 * carrying an unfinished answer over in seen; Tell and Say write through Put, which keeps a
 * deadline. The state is global, so a process serves one terminal. TakeSignals must come before
 * TakeResizes, whose handler writes to the pipe, and TakeTerminal before GiveTerminal, which puts
 * back what it saved.
 */
#include "user.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

const char cannot[] = "wraptail: the game cannot start now; try again in a minute.";

volatile sig_atomic_t hangUps;
volatile sig_atomic_t resized;
int woken = -1;

namespace {

int wake = -1;           // woken's other end, written to by the signal handlers
struct termios found {}; // the user's terminal's settings as TakeTerminal found them

// The input's end where an answer may have begun, and its length.
unsigned char seen[maxAnswer];
std::size_t seenTo;

// The signal handlers: each notes its signal and wakes the gate, which acts
// on it. Async-signal-safe.
void Wake() {
  // A signal can land between a failed call and the test of its errno, as in Put; the write here
  // must not change what that test sees.
  const int saved = errno;
  const ssize_t woke = write(wake, "", 1); // a full pipe wakes the gate all the same
  static_cast<void>(woke);
  errno = saved;
}
void OnHangUp(int) {
  hangUps = 1;
  Wake();
}
void OnResize(int) {
  resized = 1;
  Wake();
}

void Handle(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

// Sorts data[0, length) into input's keys and answers, after what an
// earlier read left of an answer begun.
void Sort(const char *data, std::size_t length, Input &input) {
  // Room for a full seen and a full read; keys and answered are as large, so the loop needs no
  // bounds checks.
  unsigned char all[maxAnswer + sizeof input.data];
  std::size_t n = seenTo;
  std::memcpy(all, seen, seenTo);
  length = length < sizeof all - n ? length : sizeof all - n;
  std::memcpy(all + n, data, length);
  n += length;
  seenTo = 0;
  for (std::size_t i = 0; i < n;) {
    int row = 0, column = 0;
    const long whole = AnswerAt(all + i, n - i, row, column);
    if (whole > 0) {
      input.answers++;
      std::memcpy(input.answered + input.answeredLength, all + i, static_cast<std::size_t>(whole));
      input.answeredLength += static_cast<std::size_t>(whole);
      i += static_cast<std::size_t>(whole);
    } else if (whole < 0) {
      // If 5 bytes of an 8-byte answer have come, they wait in seen, and the next read's first 3
      // complete it.
      seenTo = n - i;
      std::memcpy(seen, all + i, seenTo);
      break;
    } else {
      input.keys[input.keyCount++] = static_cast<char>(all[i++]);
    }
  }
}

} // namespace

long long MonotonicNs() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

bool Ready(int fd, short events, long long ns) {
  struct pollfd p = {fd, events, 0};
  // Rounded up, so 1 ns waits 1 ms; rounded down, the last part of a millisecond would make Put
  // spin on polls of 0 ms.
  const int ms = static_cast<int>((ns + 999999) / 1000000);
  int n;
  do
    n = poll(&p, 1, ms);
  while (n < 0 && errno == EINTR);
  return n > 0;
}

bool TakeSignals() {
  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return false;
  // Both ends are set before the handlers are installed, since a signal may come at once and Wake
  // writes to wake.
  woken = pipe[0];
  wake = pipe[1];
  Handle(SIGHUP, OnHangUp);
  Handle(SIGTERM, OnHangUp);
  return true;
}

void TakeResizes() { Handle(SIGWINCH, OnResize); }

void DrainWoken() {
  char drained[256];
  // Ends when the empty pipe gives EAGAIN; without O_NONBLOCK this read would block.
  while (read(woken, drained, sizeof drained) > 0) {
  }
}

bool TakeTerminal() {
  if (tcgetattr(STDIN_FILENO, &found) != 0)
    return false;
  struct termios raw = found;
  cfmakeraw(&raw);
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  // The flag belongs to the open file, not to this process alone, so it would outlast the session
  // if GiveTerminal did not clear it.
  fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
  return true;
}

void GiveTerminal() {
  fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) & ~O_NONBLOCK);
  tcsetattr(STDIN_FILENO, TCSANOW, &found);
}

bool ReadInput(Input &input) {
  // Cleared before the read, so a read that finds nothing leaves no old keys or answers to be
  // acted on twice.
  input.length = input.keyCount = input.answeredLength = 0;
  input.answers = 0;
  const ssize_t n = read(STDIN_FILENO, input.data, sizeof input.data);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
    return false;
  if (n > 0) {
    input.length = static_cast<std::size_t>(n);
    Sort(input.data, input.length, input);
  }
  return true;
}

bool Put(const char *data, std::size_t length, long long patienceNs) {
  // One deadline covers all of data: a terminal that takes a few bytes at a time gains no extra
  // patience.
  const long long deadline = MonotonicNs() + patienceNs;
  while (length > 0) {
    const ssize_t n = write(STDOUT_FILENO, data, length);
    if (n > 0) {
      data += n;
      length -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      const long long left = deadline - MonotonicNs();
      if (left <= 0 || !Ready(STDOUT_FILENO, POLLOUT, left))
        return false;
    } else {
      return false; // the user's side has gone
    }
  }
  return true;
}

void Tell(const char *text) { Put(text, std::strlen(text), farewellNs); }

void Say(const char *line) {
  char text[256];
  const int n = std::snprintf(text, sizeof text, "%s\r\n", line);
  Put(text, static_cast<std::size_t>(n), farewellNs);
}
