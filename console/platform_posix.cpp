// The platform layer on POSIX terminals (Linux, macOS, the BSDs).
//
// Keys come from file descriptor 0 one byte at a time, with no stdio buffer
// in between, so no typed-ahead key is lost or read twice. When standard input
// is a terminal it is put into key mode (no line editing, no echo, no
// Ctrl-S/Ctrl-Q flow control; signals from the keyboard still work) and given
// back as found on every way out: a normal end, a fatal signal, and a stop by
// Ctrl-Z, after which the next frame takes it again once the game is back in
// the foreground. A fatal signal takes effect once the frame being drawn is
// whole, so the last frame stays on screen complete. The pause keeps to its
// length within a few microseconds, where a plain sleep overshoots by the
// timer's wake-up latency.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iostream>

#include <poll.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

struct termios found; // standard input's settings as ConsoleOpen found them
bool inIsTerminal;    // standard input is a terminal
bool outIsTerminal;   // standard output is a terminal, so marks may be written
bool inputEnded;      // end of input or a read error seen: no key comes again

// What the handlers must undo; written by the main loop and the handlers.
volatile sig_atomic_t keyModeOn;    // standard input is in key mode now
volatile sig_atomic_t cursorHidden; // the cursor is hidden now
volatile sig_atomic_t fatalSignal;  // a fatal signal caught and not yet acted on, or 0

// The pause sleeps until sleepLeadNs before its end and stays awake for the
// rest; overshootNs is a running average of how late the sleeps woke.
long long sleepLeadNs = 100000;
long long overshootNs = 50000;
constexpr long long maxLeadNs = 1000000; // at most 1 ms of a pause awake

// Signals that end the game; each gives the terminal back and then ends the
// process by the same signal.
const int fatalSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE};

// Nanoseconds on the monotonic clock.
long long NowNs() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Writes a whole mark to standard output; async-signal-safe.
void WriteMark(const char *mark) {
  size_t left = std::strlen(mark);
  while (left > 0) {
    ssize_t n = write(STDOUT_FILENO, mark, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    mark += n;
    left -= static_cast<size_t>(n);
  }
}

// True when this process's group is the terminal's foreground group, so it
// may change the terminal without fighting the shell for it.
bool InForeground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

// Puts the terminal into the game's state where the game owns it; a no-op
// for what is already taken.
void TakeTerminal() {
  if (inIsTerminal && !keyModeOn && InForeground(STDIN_FILENO)) {
    struct termios keys = found;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_iflag &= ~static_cast<tcflag_t>(IXON);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    keyModeOn = 1; // before the change, so a signal in between still undoes it
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0)
      keyModeOn = 0;
  }
  if (outIsTerminal && !cursorHidden && InForeground(STDOUT_FILENO)) {
    cursorHidden = 1;
    WriteMark(cursorHide);
  }
}

// Gives the terminal back as found, dropping keys typed but not read;
// async-signal-safe.
void GiveBack() {
  if (cursorHidden) {
    WriteMark(syncEnd); // a frame cut short must not leave the display held
    WriteMark(cursorShow);
    cursorHidden = 0;
  }
  if (keyModeOn) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &found);
    keyModeOn = 0;
  }
}

void SetHandler(int sig, void (*handler)(int), int flags = 0) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  // Giving the terminal back from the background must not stop the process.
  sigaddset(&action.sa_mask, SIGTTOU);
  sigaction(sig, &action, nullptr);
}

// Without SA_RESTART, so that a write blocked on a stalled output returns.
void OnFatalSignal(int sig) { fatalSignal = sig; }

// Ends the process by a caught fatal signal, the terminal given back first.
void ActOnFatalSignal() {
  const int sig = fatalSignal;
  if (sig == 0)
    return;
  GiveBack();
  SetHandler(sig, SIG_DFL);
  raise(sig);
}

void OnStopSignal(int sig) {
  int savedErrno = errno;
  GiveBack();
  SetHandler(sig, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, sig);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(sig); // the process stops here until SIGCONT
  // cppcheck-suppress unreachableCode ; raise returns once the process goes on
  SetHandler(sig, OnStopSignal, SA_RESTART);
  errno = savedErrno;
}

// Installs handler for sig unless the signal was ignored when the program
// started (as nohup and shells without job control arrange).
void CatchUnlessIgnored(int sig, void (*handler)(int), int flags) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
    SetHandler(sig, handler, flags);
}

} // namespace

void ConsoleOpen() {
  // The frame's glyphs gather in the stream's own buffer, which each line's
  // end flushes with one write; going through stdio per glyph costs more.
  std::ios::sync_with_stdio(false);
#ifdef __linux__
  // Wake from a pause as close to its end as the timer allows.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
  inIsTerminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &found) == 0;
  outIsTerminal = isatty(STDOUT_FILENO);
  for (int sig : fatalSignals)
    CatchUnlessIgnored(sig, OnFatalSignal, 0);
  // A stop must not cut short a write to the terminal, or the frame is lost.
  CatchUnlessIgnored(SIGTSTP, OnStopSignal, SA_RESTART);
  TakeTerminal();
}

void ConsoleClose() {
  ActOnFatalSignal();
  GiveBack();
}

void ConsoleBeginFrame() {
  TakeTerminal(); // again after a stop, once back in the foreground
  if (outIsTerminal)
    std::cout << syncBegin;
  std::cout << clearSequence;
}

void ConsoleEndFrame() {
  if (outIsTerminal)
    std::cout << syncEnd << std::flush;
  ActOnFatalSignal();
}

bool KeyWaiting() {
  // A terminal that the game does not own at the moment is the shell's.
  if (inputEnded || (inIsTerminal && !keyModeOn))
    return false;
  struct pollfd in {};
  in.fd = STDIN_FILENO;
  in.events = POLLIN;
  int n;
  do
    n = poll(&in, 1, 0);
  while (n < 0 && errno == EINTR);
  if (n < 0 || (in.revents & POLLNVAL)) {
    inputEnded = true;
    return false;
  }
  // POLLHUP or POLLERR without data: the read finds the end.
  return n > 0;
}

int ReadKey() {
  unsigned char code;
  ssize_t n;
  do
    n = read(STDIN_FILENO, &code, 1);
  while (n < 0 && errno == EINTR);
  if (n == 1)
    return code;
  inputEnded = true;
  return -1;
}

void Pause(int milliseconds) {
  const long long end = NowNs() + milliseconds * 1000000LL;
  // Sleep until a little before the end, by what the last wake-ups overshot,
  // then wait out the rest awake, so that the pause lasts what was asked and
  // no more. The lead follows the wake-ups, within 1 ms, so nearly all of
  // the pause is spent asleep.
  const long long wake = end - sleepLeadNs;
  for (long long now = NowNs(); now < wake; now = NowNs()) {
    struct timespec left {};
    left.tv_sec = static_cast<time_t>((wake - now) / 1000000000LL);
    left.tv_nsec = static_cast<long>((wake - now) % 1000000000LL);
    if (nanosleep(&left, nullptr) != 0 && errno == EINTR)
      ActOnFatalSignal();
  }
  const long long late = NowNs() - wake;
  // A quick-moving average of the overshoot, with room for its spread.
  overshootNs += (late - overshootNs) / 4;
  sleepLeadNs = overshootNs + overshootNs / 2 + 20000;
  if (sleepLeadNs > maxLeadNs)
    sleepLeadNs = maxLeadNs;
  while (NowNs() < end) {
  }
}
