// The platform layer on POSIX terminals (Linux, macOS, the BSDs).
//
// Keys come from file descriptor 0 one byte at a time, with no stdio buffer
// in between, so no typed-ahead key is lost or read twice. When standard input
// is a terminal it is put into key mode (no line editing, no echo, no
// Ctrl-S/Ctrl-Q flow control; signals from the keyboard still work) and given
// back as found on every way out: a normal end, a fatal signal, a hang-up, and
// a stop by Ctrl-Z, after which the next frame takes it again once the game is
// back in the foreground. A terminal that is not the process's controlling one
// has no job control, and is taken as it is.
//
// On a terminal the frames are drawn on its alternate screen, so the player's
// screen and scrollback never see them; on the way out the main screen comes
// back and the last frame drawn whole is written there once, below what it
// held. A terminal with no alternate screen takes the switches for nothing
// and is drawn on directly; the frames' own screen is then left as it is,
// the cursor below the last frame. The Linux console is known to be one by
// its name; any other that answers is asked the first time the screen is
// given back (screenProbe in terminal.h), and one that does not is taken to
// have an alternate screen.
// Each frame is drawn over the last in place, from the cursor sent home, each
// line ending in erase-to-end-of-line and the frame in erase-below, so that a
// terminal never has a blank screen to show between two frames. Only the
// lines that differ from those the terminal shows are written, each after a
// move to its row; one more row is written again every mendEveryNs, in turn,
// so that whatever else drew on the screen goes within a second, and the
// whole frame after anything known to have drawn on it (a resize, a stop,
// the hold, another program's text that moved the cursor).
//
// The frames keep to what the terminal takes, wherever it is (across ssh, in
// tmux, on a serial line): when the keys come from the terminal the frames go
// to, the writes park the cursor below the frame and ask the terminal where
// its cursor is, and the answers tell which write it has taken in
// (FramePace, frame_pace.h). While it is behind, frames are not written, and
// the game goes on at its pace; the next frame written is the current one.
// The answers are taken out of the keys wherever they fall. On the way out
// the answers still to come are waited for and dropped, so that none
// reaches the shell. In key mode the terminal's signal keys flush nothing
// (NOFLSH), so that no answer on its way is lost to a Ctrl-C.
//
// A terminal made too small for a frame mid-game holds the game until it is
// big enough again: SIGWINCH marks the size as changed, so a frame reads it
// only after a change.
//
// A fatal signal takes effect once the frame being drawn is whole, so the last
// frame is complete. So does a failed write of the frames: on a terminal it
// means the terminal has gone, and the game ends as a hang-up; elsewhere (no
// space, a closed descriptor, a pipe whose reader has gone with SIGPIPE
// ignored) the game says why on standard error and exits with status 1.
//
// The pause sleeps through to its end, a deadline on the monotonic clock, so
// that a signal that wakes it early does not lengthen it; on Linux with the
// least timer slack, so that it ends as close to the deadline as the
// timer's wake-up allows (some tens of microseconds late).
//
// On a terminal the writes keep to what the arcade's gate counts on
// (terminal.h): a frame's last write ends its synchronized update, a request
// that goes out alone is a write of its own, and the main screen comes back
// at the end.
//
// Four writers share standard output, each for one job: the frame stream
// (FrameStream under std::cout) takes the frames' text and the marks that
// open and close a frame, and hands each line to WriteFrames; WriteFrames
// writes a piece of the frames (the stream's lines, the hold's notice) only
// while the game has the screen, and notes a failure for the frame's end;
// WriteMark writes one escape sequence outside the frames (the screen taken
// and given back, the cursor); WriteAll, under both, writes every byte and is
// async-signal-safe, so the handlers give the terminal back through it.
#include "frame_pace.h"
#include "frame_stream.h"
#include "platform.h"
#include "terminal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

// Where keys come from.
enum KeySource {
  keysFromConsole, // standard input is a terminal, in key mode while the game has it
  keysFromStream,  // a pipe, a file or a device, read a byte a frame as it has them
  keysEnded,       // end of input or a read error seen: no key comes again
};

struct termios found;                 // standard input's settings as ConsoleOpen found them
KeySource keySource = keysFromStream; // where keys come from now
bool framesToConsole;                 // standard output is a terminal, so marks may be written
// Whether frames go to the terminal's alternate screen: learnt from the
// terminal's answers to screenProbe the first time the screen is given
// back, where it answers.
volatile sig_atomic_t screenKind = screenUnknown;
char screenProbe[64];            // the probe's text, made once, for the handlers to write
std::size_t screenProbeLength;   // its length
volatile sig_atomic_t holdShown; // the screen shows the hold's notice, not a frame
int writeError;                  // errno of the first failed write of the frames, or 0

// What the handlers must undo; written by the main loop and the handlers.
volatile sig_atomic_t keyModeOn;   // standard input is in key mode now
volatile sig_atomic_t screenTaken; // the cursor is hidden, on the alternate screen if it has one
volatile sig_atomic_t fatalSignal; // a fatal signal caught and not yet acted on, or 0
volatile sig_atomic_t sizeChanged; // the terminal's size may differ from when it was last read

// One row of the frame is written again this often, in turn, whatever the
// screen shows: each row once a second; on a terminal that is behind (a
// slow line, where the rows would cost half of what it takes), ten times
// less often.
constexpr long long mendEveryNs = 1000000000LL / 20;
constexpr long long mendBehindNs = 10 * mendEveryNs;

FramePace pace;               // which writes the terminal has taken, and when to write
bool askNow;                  // the frame being drawn begins with a request
int mendRow;                  // the row to write again next, from 0
long long mendAt;             // when a row was last written again
char park[16];                // the move that parks the cursor after the frame being drawn
volatile sig_atomic_t parked; // a write has parked the cursor below a frame

// What the terminal has sent, its answers taken out: keys[keysFrom,
// keysJudged) are keys to read, keys[keysJudged, keysTo) the start of an
// answer whose rest is still to come. As large as a terminal's own queue of
// input (Linux's holds 4096 bytes), so that the answers are read however
// many keys were typed ahead of them.
unsigned char keys[4096];
std::size_t keysFrom, keysJudged, keysTo;

// Signals that end the game; each gives the terminal back and then ends the
// process by the same signal.
const int fatalSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE};

// Nanoseconds on the monotonic clock.
long long NowNs() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Waits up to milliseconds (-1: with no end) for descriptor fd to be ready to
// read, or to write when forWrite, or for a signal; fd -1 waits on none. What
// select returns: 1 ready, 0 not yet, -1 with errno. select and not poll:
// macOS's poll does not serve devices, and reports a terminal as invalid.
// Async-signal-safe.
int WaitReady(int fd, bool forWrite, int milliseconds) {
  fd_set set;
  FD_ZERO(&set);
  if (fd >= 0)
    FD_SET(fd, &set);
  struct timeval limit {};
  limit.tv_sec = static_cast<time_t>(milliseconds / 1000);
  limit.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
  return select(fd + 1, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr,
                milliseconds < 0 ? nullptr : &limit);
}

// Writes all of text to standard output, giving up on an error or, when
// onScreen is set, as soon as the game no longer has the screen; false if it
// did not get through. Async-signal-safe.
bool WriteAll(const char *text, std::size_t length, bool onScreen = false) {
  while (length > 0 && (!onScreen || screenTaken)) {
    ssize_t n = write(STDOUT_FILENO, text, length);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Standard output was left non-blocking by whoever opened it: wait
      // for room rather than drop the line.
      WaitReady(STDOUT_FILENO, true, -1);
      continue;
    }
    if (n <= 0)
      return false;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
  return length == 0;
}

void WriteMark(const char *mark) { WriteAll(mark, std::strlen(mark)); }

// A piece of the frames, written whole. On a terminal it is dropped while the
// game does not have the screen (stopped, or in the background, where it must
// not draw over the shell), and cut short if the game loses it while writing;
// a line dropped so is no error. A failure is kept in writeError.
bool WriteFrames(const char *text, std::size_t length) {
  errno = 0;
  if (WriteAll(text, length, framesToConsole) || (framesToConsole && !screenTaken))
    return true;
  if (writeError == 0)
    writeError = errno != 0 ? errno : EIO;
  return false;
}

FrameStream frameStream(WriteFrames); // standard output's buffer while the game plays
std::streambuf *foundBuffer;          // standard output's buffer before that

// True when the game may use the terminal on fd without fighting the shell
// for it: its process group is the terminal's foreground group, or the
// terminal is not the controlling one and so has no job control at all.
bool InForeground(int fd) {
  const pid_t group = tcgetpgrp(fd);
  return group == getpgrp() || (group < 0 && errno == ENOTTY);
}

// Puts the move that parks the cursor at the next write's park into out
// (room for park's length); returns its length. From the last park, where
// the cursor is unless something else moved it, when it is known to be at
// one: restored to it first, if restore is set, since the write moved it;
// so that another program's text, which moves the cursor, leaves it off
// every park, however many writes come before the next request.
int PutPark(char *out, bool restore) {
  const int step = pace.ParkStep();
  if (step == 0)
    return std::snprintf(out, sizeof park, cursorToCell, FramePace::parkRow, pace.NextPark());
  const int length = restore ? std::snprintf(out, sizeof park, "%s", cursorRestore) : 0;
  return length + std::snprintf(out + length, sizeof park - static_cast<std::size_t>(length),
                                step > 0 ? cursorRight : cursorLeft, step > 0 ? step : -step);
}

// Puts a terminal that keys come from into key mode, unless it is already or
// the game is not in the foreground.
void TakeKeys() {
  if (keySource == keysFromConsole && !keyModeOn && InForeground(STDIN_FILENO)) {
    struct termios mode = found;
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    mode.c_lflag |= NOFLSH;
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    keyModeOn = 1; // before the change, so a signal in between still undoes it
    if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0)
      keyModeOn = 0;
    // What was read before the terminal was given back went with it.
    keysFrom = keysJudged = keysTo = 0;
    pace.Forget(true);
  }
}

// Takes a terminal that frames go to for the game (its alternate screen, the
// cursor hidden), unless it has it already or is not in the foreground. True
// when it has taken the screen just now.
bool TakeScreen() {
  if (framesToConsole && !screenTaken && InForeground(STDOUT_FILENO)) {
    screenTaken = 1;
    sizeChanged = 1; // it may have changed while the game did not have the screen
    pace.Forget(false);
    parked = 0;
    if (screenKind != screenOwn)
      WriteMark(screenEnter);
    WriteMark(cursorHide);
    if (pace.Asking()) { // parked at once, so that the first frame asks
      PutPark(park, false);
      WriteMark(park);
      pace.Wrote(NowNs(), false, true);
      parked = 1;
    }
    return true;
  }
  return false;
}

// Waits for the answers to the requests still unanswered, and to the
// probe's if probing, as long as they should take (FramePace::AnswersDue),
// reading and dropping them with whatever else the terminal sends before
// the last; the terminal's echo is still off, so that none shows. What
// comes after the last is left for the shell. The probe's answers are the
// last two that name no park. Async-signal-safe.
void DropAnswers(bool probing) {
  if (!keyModeOn)
    return;
  unsigned char got[2 * maxAnswer];
  // An answer begun in keys goes on in what comes next.
  std::size_t have = std::min(keysTo - keysJudged, maxAnswer);
  std::memcpy(got, keys + keysJudged, have);
  const long long givenBack = NowNs();
  const long long probeDue = givenBack + pace.AnswerWait();
  int probed = 0, rows[screenProbeAnswers] = {}, columns[screenProbeAnswers] = {};
  while (pace.Waiting() > 0 || (probing && probed < screenProbeAnswers)) {
    const long long now = NowNs(), paceDue = pace.AnswersDue(givenBack);
    const long long until = probing && probeDue > paceDue ? probeDue : paceDue;
    if (now >= until ||
        WaitReady(STDIN_FILENO, false, static_cast<int>((until - now) / 1000000) + 1) <= 0)
      break;
    // A byte at a time, so that nothing after the last answer is taken.
    const ssize_t n = read(STDIN_FILENO, got + have, 1);
    if (n <= 0)
      break;
    have += static_cast<std::size_t>(n);
    std::size_t at = 0;
    for (long answer; at < have;) {
      int row, column;
      answer = AnswerAt(got + at, have - at, row, column);
      if (answer < 0)
        break;
      if (answer > 0 && !(pace.Waiting() > 0 && pace.Answer(NowNs(), row, column)) && probing) {
        rows[0] = rows[1], columns[0] = columns[1];
        rows[1] = row, columns[1] = column;
        probed++;
      }
      at += answer > 0 ? static_cast<std::size_t>(answer) : 1;
    }
    std::memmove(got, got + at, have - at); // the start of an answer, if any
    have -= at;
  }
  if (probing && probed >= screenProbeAnswers)
    screenKind = ScreenFrom(rows, columns);
}

// Gives the terminal back as found, and with leaveFrame set leaves the last
// frame drawn whole on the main screen: written there once, below what it
// held, or, where the terminal has one screen only, the one the frames
// were drawn on, left as it is with the cursor below it. Where it is not
// known yet whether the terminal has an alternate screen, and it has
// answered, it is asked (screenProbe); one that has not is taken to have
// one. Keys typed but not read are dropped, unless
// keepKeys is set (a signal key: what the player typed after it is for the
// shell). Async-signal-safe.
void GiveBack(bool leaveFrame, bool keepKeys) {
  const bool taken = screenTaken;
  const bool probing = taken && screenKind == screenUnknown && keyModeOn && pace.Answered();
  if (taken) {
    WriteMark(syncEnd); // a frame cut short must not leave the display held
    if (probing)
      WriteAll(screenProbe, screenProbeLength);
    else if (screenKind != screenOwn)
      WriteMark(screenLeave);
  }
  DropAnswers(probing);
  if (taken) {
    if (screenKind != screenOwn) {
      if (leaveFrame)
        WriteAll(frameStream.Kept(), frameStream.KeptLength());
    } else if (leaveFrame && holdShown) { // the frame goes back over the notice
      WriteMark(clearSequence);
      WriteAll(frameStream.Kept(), frameStream.KeptLength());
    } else if (parked || probing) {
      WriteMark(cursorBelowFrame); // where the frame's end left it, for the shell
    }
    WriteMark(cursorShow);
    screenTaken = 0;
  }
  if (keyModeOn) {
    tcsetattr(STDIN_FILENO, keepKeys ? TCSANOW : TCSAFLUSH, &found);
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

void OnSizeChange(int) { sizeChanged = 1; }

// Ends the process by a caught fatal signal, the terminal given back first.
void ActOnFatalSignal() {
  const int sig = fatalSignal;
  if (sig == 0)
    return;
  GiveBack(true, true);
  SetHandler(sig, SIG_DFL);
  raise(sig);
}

void OnStopSignal(int sig) {
  int savedErrno = errno;
  GiveBack(false, true);
  SetHandler(sig, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, sig);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(sig); // the process stops here until SIGCONT
  // cppcheck-suppress unreachableCode ; raise returns once the process goes on
  SetHandler(sig, OnStopSignal);
  errno = savedErrno;
}

// Installs handler for sig unless the signal was ignored when the program
// started (as nohup and shells without job control arrange).
void CatchUnlessIgnored(int sig, void (*handler)(int), int flags) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
    SetHandler(sig, handler, flags);
}

// The terminal that keys come from has gone: the game ends as its hang-up
// signal would end it.
void HungUp() {
  fatalSignal = SIGHUP;
  ActOnFatalSignal();
}

// The frames could not be written: ends the game as a hang-up where they go
// to a terminal; elsewhere gives back what was taken, says why on standard
// error and exits with status 1.
void WriteFailed() {
  if (framesToConsole)
    HungUp();
  ConsoleClose();
  std::fprintf(stderr, "wraptail: cannot write the game's output: %s\n", std::strerror(writeError));
  std::exit(1);
}

// Takes the whole answers out of keys from keysJudged on, while requests
// are unanswered; one that names no park means that the screen may show
// anything, and the next frame is written whole. The start of an answer
// waits there for its rest while a request is unanswered; otherwise, or
// once it turns out to be none, its bytes are keys.
void TakeAnswers() {
  while (keysJudged < keysTo) {
    int row, column;
    const long answer =
        pace.Waiting() > 0 ? AnswerAt(keys + keysJudged, keysTo - keysJudged, row, column) : 0;
    if (answer < 0)
      return;
    if (answer > 0) {
      const std::size_t length = static_cast<std::size_t>(answer);
      std::memmove(keys + keysJudged, keys + keysJudged + length, keysTo - keysJudged - length);
      keysTo -= length;
      if (!pace.Answer(NowNs(), row, column))
        frameStream.ScreenChanged();
    } else {
      keysJudged++;
    }
  }
}

// Reads all the terminal has sent, without waiting, onto keys, and takes the
// answers out. The terminal gone, the game ends as by its hang-up.
void ReadTerminal() {
  std::memmove(keys, keys + keysFrom, keysTo - keysFrom);
  keysJudged -= keysFrom;
  keysTo -= keysFrom;
  keysFrom = 0;
  while (keysTo < sizeof keys) {
    const int ready = WaitReady(STDIN_FILENO, false, 0);
    if (ready == 0 || (ready < 0 && errno == EINTR))
      return;
    const ssize_t n = ready < 0 ? -1 : read(STDIN_FILENO, keys + keysTo, sizeof keys - keysTo);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      HungUp();
    keysTo += static_cast<std::size_t>(n);
    TakeAnswers();
  }
}

// True while the terminal has frames enough still to show, the answers read
// first: the frame about to be drawn is then kept back.
bool KeptBack(long long now) {
  if (!pace.Asking())
    return false;
  if (keyModeOn)
    ReadTerminal();
  return pace.Behind(now);
}

// True when standard input and output are the same terminal, which answers
// on the one what is asked on the other.
bool OneTerminal() {
  struct stat in {
  }, out{};
  return fstat(STDIN_FILENO, &in) == 0 && fstat(STDOUT_FILENO, &out) == 0 && S_ISCHR(in.st_mode) &&
         in.st_rdev == out.st_rdev;
}

// True when standard output is a terminal whose size, read now into size, is
// known and too small for a frame.
bool TooSmallNow(struct winsize &size) {
  return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col != 0 && size.ws_row != 0 &&
         (size.ws_col < minColumns || size.ws_row < minRows);
}

// True when standard output is a terminal too small for a frame; says so on
// standard error.
bool TooSmall() {
  struct winsize size {};
  if (!isatty(STDOUT_FILENO) || !TooSmallNow(size))
    return false;
  std::fprintf(
      stderr, "wraptail: a terminal of %dx%d is too small; the game needs %dx%d (columns x rows)\n",
      size.ws_col, size.ws_row, minColumns, minRows);
  return true;
}

// Gives back all that ConsoleOpen took, the last frame drawn whole left on
// the main screen; ConsoleClose without drawing a frame kept back.
void Release() {
  ActOnFatalSignal();
  GiveBack(true, false);
  std::cout.rdbuf(foundBuffer);
}

// Ends the game from a hold as x ends it in play: the last frame drawn whole
// left on the main screen, once, status 0. The notice's screen is too small
// for a frame, so one kept back is not drawn on it first.
void QuitFromHold() {
  Release();
  std::exit(0);
}

// Holds the game while the terminal is too small for a frame; see
// ConsoleBeginFrame. A signal acts here as in play. Keys are read only from a
// terminal: a script's keys wait for the game to go on. True if it held.
bool HoldWhileTooSmall() {
  struct winsize shown {};
  bool taken = true; // the screen was taken since the notice was drawn, or it never was
  for (;;) {
    sizeChanged = 0;
    struct winsize size {};
    if (!TooSmallNow(size))
      return shown.ws_col != 0;
    if (taken || size.ws_col != shown.ws_col || size.ws_row != shown.ws_row) {
      char notice[sizeof holdNotice + 32];
      const std::size_t length = HoldNoticeText(notice, size.ws_col, size.ws_row);
      WriteFrames(clearSequence, std::strlen(clearSequence));
      WriteFrames(notice, length);
      holdShown = 1;
      if (writeError != 0)
        WriteFailed();
      shown = size;
    }
    // SIGWINCH ends the wait early; the timeout covers one that came before
    // it began, and a return to the foreground.
    WaitReady(keySource == keysFromConsole && keyModeOn ? STDIN_FILENO : -1, false, 100);
    ActOnFatalSignal();
    if (keySource == keysFromConsole && KeyWaiting() && ReadKey() == 'x')
      QuitFromHold();
    TakeKeys();
    taken = TakeScreen();
  }
}

} // namespace

void ConsoleOpen() {
  if (TooSmall())
    std::exit(1);
  // The frame's glyphs gather in the stream's own buffer, which each line's
  // end flushes with one write; going through stdio per glyph costs more.
  std::ios::sync_with_stdio(false);
#ifdef __linux__
  // Wake from a pause as close to its end as the timer allows.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
  keySource = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &found) == 0 ? keysFromConsole
                                                                           : keysFromStream;
  framesToConsole = isatty(STDOUT_FILENO);
  screenProbeLength = ScreenProbeText(screenProbe);
  if (framesToConsole) {
    frameStream.EndLinesWith(eraseLineEnd); // what the last frame left to the right goes
    frameStream.MoveToRowsWith(cursorToRow);
  }
  pace.Start(framesToConsole && keySource == keysFromConsole && OneTerminal());
  // The Linux console has no alternate screen; elsewhere a terminal that
  // answers is asked, and one that does not is taken to have one.
  const char *term = std::getenv("TERM");
  const bool linuxConsole = term != nullptr && std::strncmp(term, "linux", 5) == 0;
  screenKind = linuxConsole ? screenOwn : pace.Asking() ? screenUnknown : screenAlternate;
  foundBuffer = std::cout.rdbuf(&frameStream);
  for (int sig : fatalSignals)
    CatchUnlessIgnored(sig, OnFatalSignal, 0);
  // Without SA_RESTART: a line whose write waits for room when the stop comes
  // is dropped with the screen given back, where a restarted write would put
  // it on the shell's screen once the game goes on; the next frame is whole.
  CatchUnlessIgnored(SIGTSTP, OnStopSignal, 0);
  if (framesToConsole)
    SetHandler(SIGWINCH, OnSizeChange, SA_RESTART);
  TakeKeys();
  TakeScreen();
}

void ConsoleClose() {
  ActOnFatalSignal();
  // The last frame, if it was kept back, is the one left in view.
  if (framesToConsole && screenTaken && !frameStream.KeptShown() &&
      frameStream.DrawKept({syncBegin, cursorHome}, {eraseBelow, syncEnd}))
    parked = 0; // the cursor is below the frame, at its row's start
  Release();
}

void ConsoleBeginFrame() {
  TakeKeys(); // again after a stop, once back in the foreground
  TakeScreen();
  if (sizeChanged) {
    if (HoldWhileTooSmall()) {
      pace.Forget(false); // the notice moved the cursor
      holdShown = 0;      // the frame about to be drawn goes over it
    }
    frameStream.ScreenChanged();
  }
  if (!framesToConsole) {
    frameStream.FrameBegins({clearSequence});
    return;
  }
  const long long now = NowNs();
  const bool behind = KeptBack(now);
  askNow = keyModeOn && (pace.Due(now) || pace.AfterPause(now)) && !pace.Again();
  const bool mend = !behind && now - mendAt >= (pace.KeepingUp() ? mendEveryNs : mendBehindNs);
  // On a terminal the frame is drawn over the last one in place, and shown
  // whole where the terminal holds the display until its end; the request,
  // if any, goes before all that moves the cursor, and the cursor's place
  // is remembered then, for the park made from the last.
  const bool fromPark = pace.Asking() && keyModeOn && pace.ParkStep() != 0;
  PutPark(park, true);
  const char *remember = fromPark ? cursorSave : "";
  frameStream.FrameBegins(
      askNow ? FrameStream::Marks{positionRequest, remember, syncBegin, cursorHome}
             : FrameStream::Marks{remember, syncBegin, cursorHome},
      behind ? FrameStream::writeNone : FrameStream::writeChanged, mend ? mendRow : -1);
  if (mend) {
    mendRow = (mendRow + 1) % frameLines;
    mendAt = now;
  }
}

void ConsoleEndFrame() {
  if (framesToConsole) {
    const bool parks = pace.Asking() && keyModeOn;
    const bool wrote = frameStream.FrameEnds(parks ? FrameStream::Marks{eraseBelow, park, syncEnd}
                                                   : FrameStream::Marks{eraseBelow, syncEnd});
    const long long now = NowNs();
    if (wrote)
      pace.Wrote(now, askNow, parks);
    if (keyModeOn && pace.Due(now)) { // a request alone, after a park of its own if asked again
      char alone[sizeof park + sizeof positionRequest];
      const bool again = pace.Again();
      const int moved = again ? PutPark(alone, false) : 0;
      std::snprintf(alone + moved, sizeof alone - static_cast<std::size_t>(moved), "%s",
                    positionRequest);
      if (again)
        pace.Wrote(now, false, true, false);
      WriteFrames(alone, std::strlen(alone));
      pace.Wrote(now, true, false);
    }
    parked = parked || (wrote && parks);
  } else {
    frameStream.FrameEnds({});
  }
  ActOnFatalSignal();
  if (writeError != 0)
    WriteFailed();
}

bool KeyWaiting() {
  // A terminal that the game does not own at the moment is the shell's.
  if (keySource == keysEnded || (keySource == keysFromConsole && !keyModeOn))
    return false;
  if (keySource == keysFromConsole) {
    ReadTerminal();
    return keysFrom < keysJudged;
  }
  int n;
  do
    n = WaitReady(STDIN_FILENO, false, 0);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    keySource = keysEnded;
    return false;
  }
  // A hang-up or an error counts as ready: the read finds the end.
  return n > 0;
}

int ReadKey() {
  if (keySource == keysFromConsole) {
    while (keysFrom == keysJudged) {
      if (WaitReady(STDIN_FILENO, false, -1) < 0 && errno != EINTR)
        HungUp();
      ReadTerminal();
    }
    return keys[keysFrom++];
  }
  unsigned char code;
  ssize_t n;
  do
    n = read(STDIN_FILENO, &code, 1);
  while (n < 0 && errno == EINTR);
  if (n == 1)
    return code;
  keySource = keysEnded;
  return -1;
}

void Pause(int milliseconds) {
  const long long end = NowNs() + milliseconds * 1000000LL;
#ifdef __linux__
  const struct timespec at = {static_cast<time_t>(end / 1000000000LL),
                              static_cast<long>(end % 1000000000LL)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR)
    ActOnFatalSignal();
#else
  // macOS has no clock_nanosleep: what is left to the deadline, again after
  // each signal.
  for (long long now = NowNs(); now < end; now = NowNs()) {
    const struct timespec left = {static_cast<time_t>((end - now) / 1000000000LL),
                                  static_cast<long>((end - now) % 1000000000LL)};
    if (nanosleep(&left, nullptr) != 0 && errno == EINTR)
      ActOnFatalSignal();
  }
#endif
}
