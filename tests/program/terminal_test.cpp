// The built program in a pseudo-terminal: the raw byte stream it writes, the
// key mode it sets, and the terminal it gives back.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "frame_pace.h"
#include "game_process.h"
#include "harness.h"
#include "screen.h"
#include "terminal.h"

namespace {

bool SameSettings(const struct termios &a, const struct termios &b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag &&
         std::string(reinterpret_cast<const char *>(a.c_cc), NCCS) ==
             std::string(reinterpret_cast<const char *>(b.c_cc), NCCS);
}

void Type(int master, const std::string &keys) {
  ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

using Cell = std::pair<int, int>;

// The head's cell on each screen the stream shows, in order: the board's
// column and row, or -1s for a screen that shows no whole frame.
std::vector<Cell> HeadCells(const std::string &stream) {
  std::vector<Cell> cells;
  Screen screen(30, 80);
  screen.onShow = [&](const Screen &shown) { cells.push_back(shown.Head()); };
  screen.Take(stream);
  return cells;
}

// How long a test waits for what it must see: generous, since a loaded
// machine may run the program seconds late; a passing test never waits it out.
constexpr int patienceMs = 20000;

// Reads the terminal's stream onto stream until it holds `frames` whole frames.
bool ReadFrames(int master, std::string &stream, std::size_t frames) {
  return ReadUntil(
      master, stream, [&](const std::string &s) { return HeadCells(s).size() >= frames; },
      patienceMs);
}

// Reads the terminal's stream onto stream until it ends with `closing`.
bool ReadClosing(int master, std::string &stream, const std::string &closing) {
  return ReadUntil(
      master, stream,
      [&](const std::string &s) {
        return s.size() >= closing.size() &&
               s.compare(s.size() - closing.size(), std::string::npos, closing) == 0;
      },
      patienceMs);
}

bool EndsWith(const std::string &s, const std::string &end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), std::string::npos, end) == 0;
}

// The frame the stream's last screen shows, as plain text with the
// terminal's line ends: what the game leaves on the main screen at the end.
std::string LastFrame(const std::string &stream) {
  std::string frame;
  Screen screen(30, 80);
  screen.onShow = [&](const Screen &shown) {
    frame = std::regex_replace(shown.Rows(20), std::regex("\n"), "\r\n");
  };
  screen.Take(stream);
  return frame;
}

// The probe that asks a terminal whether it has an alternate screen, as
// the game writes it the first time it gives the screen back.
std::string ScreenProbe() {
  char probe[64];
  return std::string(probe, ScreenProbeText(probe));
}

// Where stream gives the main screen back, from `from` on: the main screen
// taken back (screenLeave), or, on a terminal that answers and is not yet
// known to have one, the probe that asks whether it has one, which takes it
// back too. Sets length to its length; npos if neither is there.
std::size_t GivenBackAt(const std::string &stream, std::size_t &length, std::size_t from = 0) {
  const std::size_t probed = stream.find(ScreenProbe(), from);
  length = probed != std::string::npos ? ScreenProbe().size() : std::strlen(screenLeave);
  return probed != std::string::npos ? probed : stream.find(screenLeave, from);
}

// The frames of a stream: what lies between each frame's opening marks and
// the next.
std::vector<std::string> Frames(const std::string &stream) {
  std::vector<std::string> frames;
  const std::string opening = std::string(syncBegin) + cursorHome;
  for (std::size_t at = stream.find(opening); at != std::string::npos;) {
    const std::size_t next = stream.find(opening, at + 1);
    frames.push_back(stream.substr(at, next - at));
    at = next;
  }
  return frames;
}

// How many times part occurs in text.
std::size_t Count(const std::string &text, const std::string &part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    n++;
  return n;
}

// The lines written in text, each ending as the terminal ends them.
std::size_t Lines(const std::string &text) { return Count(text, "\r\n"); }

// Ends the program if it is still running, and closes the terminal.
void Stop(InTerminal &t) {
  if (WaitFor(t.pid, 0) == -1) {
    kill(t.pid, SIGKILL);
    WaitFor(t.pid, patienceMs);
  }
  close(t.master);
  close(t.slave);
}

// Each screen's head on from the one before, from (10, 8): R for right, U
// up, D down, ? for anything else. A screen is one cell on from the last, or
// a few where the terminal fell behind and frames were not drawn.
std::string Moves(const std::vector<Cell> &cells) {
  std::string moves;
  Cell from(10, 8);
  for (const Cell &c : cells) {
    if (c == from)
      continue; // a still frame
    const int right = (c.first - from.first + 20) % 20, down = (c.second - from.second + 17) % 17;
    if (c.first < 0)
      moves += '?';
    else if (down == 0 && right <= 4)
      moves += 'R';
    else if (right == 0 && down >= 13)
      moves += 'U';
    else if (right == 0 && down <= 4)
      moves += 'D';
    else
      moves += '?';
    from = c;
  }
  return moves;
}

struct Game : ::testing::Test {
  InTerminal t = StartInTerminal(30, 80);
  std::string stream;
  void TearDown() override { Stop(t); }
};

TEST_F(Game, KeysWithoutEnterFramesWholeTerminalGivenBack) {
  ASSERT_GT(t.pid, 0);
  ASSERT_TRUE(ReadFrames(t.master, stream, 2)) << stream;
  struct termios playing {};
  ASSERT_EQ(tcgetattr(t.slave, &playing), 0);
  EXPECT_FALSE(playing.c_lflag & (ICANON | ECHO)) << "keys neither wait for Enter nor echo";
  EXPECT_FALSE(playing.c_iflag & IXON) << "Ctrl-S must not freeze the game";
  EXPECT_TRUE(playing.c_lflag & ISIG) << "Ctrl-C still interrupts";
  EXPECT_TRUE(playing.c_oflag & OPOST);
  std::vector<Cell> still = HeadCells(stream);
  ASSERT_GE(still.size(), 2u);
  EXPECT_EQ(still.front(), Cell(10, 8));
  EXPECT_EQ(still.back(), Cell(10, 8));

  // d sets the head moving right; w and s typed at once act one per frame:
  // one step up, then down from there on.
  const auto moved = [&](const char *pattern) {
    return [pattern](const std::string &s) {
      return std::regex_match(Moves(HeadCells(s)), std::regex(pattern));
    };
  };
  Type(t.master, "d");
  ASSERT_TRUE(ReadUntil(t.master, stream, moved("R+"), patienceMs)) << Moves(HeadCells(stream));
  Type(t.master, "ws");
  EXPECT_TRUE(ReadUntil(t.master, stream, moved("R+UD+"), patienceMs)) << Moves(HeadCells(stream));

  Type(t.master, "x"
                 "junk after the end");
  const int status = WaitFor(t.pid, patienceMs);
  ASSERT_TRUE(ReadClosing(t.master, stream, cursorShow));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  struct termios after {};
  ASSERT_EQ(tcgetattr(t.slave, &after), 0);
  EXPECT_TRUE(SameSettings(after, t.before)) << "the terminal is given back as found";
  struct pollfd unread = {t.slave, POLLIN, 0};
  EXPECT_EQ(poll(&unread, 1, 0), 0) << "keys typed after x must not reach the shell";

  // The stream: the alternate screen and the cursor hidden, then frames, each
  // one synchronized update drawn over the last frame in place, never
  // blanking the screen, each line it writes blanking the rest of its row,
  // every screen shown a whole frame; then the main screen back with the
  // last frame written on it once more, and the cursor.
  const std::string opening = std::string(screenEnter) + cursorHide;
  ASSERT_EQ(stream.rfind(opening, 0), 0u);
  std::size_t leaving = 0;
  const std::size_t left = GivenBackAt(stream, leaving);
  ASSERT_NE(left, std::string::npos);
  ASSERT_GE(left, std::strlen(syncEnd));
  EXPECT_EQ(stream.substr(left - std::strlen(syncEnd), std::strlen(syncEnd)), syncEnd);
  const std::string frames = stream.substr(opening.size(), left - opening.size());
  EXPECT_EQ(frames.find(clearSequence), std::string::npos) << "a frame blanks the screen";
  const std::string lineEnd = std::string(eraseLineEnd) + "\r\n";
  EXPECT_EQ(Count(frames, lineEnd), Lines(frames))
      << "a line that does not blank the rest of its row";
  const std::vector<Cell> heads = HeadCells(stream);
  EXPECT_GE(heads.size(), 4u);
  EXPECT_EQ(std::count(heads.begin(), heads.end(), Cell(-1, -1)), 0)
      << "a screen not one whole frame";
  EXPECT_NE(frames.find("Score:0" + lineEnd), std::string::npos);
  EXPECT_EQ(stream.substr(left + leaving), LastFrame(stream) + cursorShow)
      << "the last frame, once, on the main screen";
}

// The rows each frame in the stream writes, from 0, in order: a line goes to
// the row its move names, or to the one below the line before it.
std::vector<std::vector<int>> RowsWritten(const std::string &stream) {
  std::vector<std::vector<int>> frames;
  static const std::regex move("^(?:\x1b\\[[0-9;?]*[A-Za-z])*?\x1b\\[([0-9]+)H");
  for (const std::string &frame : Frames(stream)) {
    std::vector<int> rows;
    int row = 0;
    std::size_t at = (std::string(syncBegin) + cursorHome).size();
    for (std::size_t end = frame.find("\r\n", at); end != std::string::npos;
         at = end + 2, end = frame.find("\r\n", at)) {
      std::smatch m;
      const std::string line = frame.substr(at, end - at);
      if (std::regex_search(line, m, move))
        row = std::stoi(m[1]) - 1;
      rows.push_back(row++);
    }
    frames.push_back(rows);
  }
  return frames;
}

// A terminal gets the lines of a frame that differ from those it shows, each
// after a move to its row, and one row more every so often, in turn, so
// that each row is written again within a second whatever it shows.
TEST_F(Game, OnlyChangedLinesAreWrittenAndEachRowAgainEverySecond) {
  ASSERT_TRUE(ReadFrames(t.master, stream, 1));
  Type(t.master, "d");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(ReadUntil(
      t.master, stream,
      [&](const std::string &) {
        return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(2500);
      },
      patienceMs));
  const std::vector<std::string> frames = Frames(stream);
  const std::vector<std::vector<int>> rows = RowsWritten(stream);
  std::size_t bytes = 0, oneLine = 0;
  std::vector<int> times(20);
  for (std::size_t f = 1; f + 1 < frames.size(); f++) {
    EXPECT_LT(rows[f].size(), 20u) << "frame " << f << " written whole";
    oneLine += rows[f].size() == 1 ? 1 : 0;
    bytes += frames[f].size();
    for (int row : rows[f])
      times[static_cast<std::size_t>(row)]++;
  }
  // The head goes right along row 8: that row changes, and nothing else but
  // the row written again.
  EXPECT_GE(oneLine, frames.size() * 3 / 4) << "of " << frames.size() << " frames";
  for (int row = 0; row < 20; row++)
    EXPECT_GE(times[static_cast<std::size_t>(row)], row == 9 ? 150 : 2) << "row " << row;
  EXPECT_LT(bytes / (frames.size() - 2), 505u / 4) << "bytes a frame";
  EXPECT_TRUE(std::regex_match(Moves(HeadCells(stream)), std::regex("R+")));
}

// The pause sleeps to its end: over 50 frames of a head going right, on a
// terminal that answers, the game runs for what the drawing and its writes
// take, some 35 to 50 us a frame here; a pause that waits out only its last
// 100 us awake runs it for about 95. Other programs on a busy machine make
// every frame cost more for a while (88 us once, in CI), so the frames are
// taken in six runs of 50, and the least costly run counts. The sanitizers'
// checks cost more than that, so their build leaves this out.
#if !defined(__SANITIZE_ADDRESS__)
// Nanoseconds the process has run on a processor so far (Linux), or -1.
long long RunNs(int pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = -1;
  schedstat >> ns;
  return ns;
}

TEST_F(Game, ThePauseSleeps) {
  ASSERT_TRUE(ReadFrames(t.master, stream, 1));
  Type(t.master, "d");
  ASSERT_TRUE(ReadFrames(t.master, stream, 20));
  long long least = -1;
  for (int run = 0; run < 6; run++) {
    const long long from = RunNs(t.pid);
    ASSERT_GE(from, 0) << "no /proc/PID/schedstat";
    const std::size_t frames = HeadCells(stream).size();
    ASSERT_TRUE(ReadFrames(t.master, stream, frames + 50));
    const long long ran = RunNs(t.pid) - from;
    const long long perFrame = ran / static_cast<long long>(HeadCells(stream).size() - frames);
    if (least < 0 || perFrame < least)
      least = perFrame;
  }
  EXPECT_LT(least, 75000)
      << "ns on a processor a frame, in the least costly of six runs of 50 frames";
}
#endif

// Sets the terminal's size, as a window resized by the player does: the
// program gets SIGWINCH.
void Resize(int master, int rows, int columns) {
  struct winsize size {};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
}

// How many times the process has waited so far (Linux), or -1: each frame's
// pause, and each look at the size while held, is one wait.
long Waits(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
      return std::stol(line.substr(line.find(':') + 1));
  return -1;
}

// Sleeps until the process has waited `more` times since the call, or the
// patience has run out.
void WaitForWaits(int pid, long more) {
  const long since = Waits(pid);
  for (int i = 0; i < patienceMs && Waits(pid) < since + more; i++)
    usleep(1000);
}

// Made too small, the terminal shows the notice and nothing else, however
// long it stays so; grown back, the game goes on from where it was: the head
// one step on from the last frame before, as the frame being played when
// the size changed still takes its step. A key typed meanwhile is dropped.
// Made too small again, x ends the game as in play.
TEST_F(Game, ATerminalTooSmallHoldsTheGameUntilItGrows) {
  if (Waits(t.pid) < 0)
    GTEST_SKIP() << "no /proc to count the program's waits";
  // The terminal answers no request, so that after the first second the game
  // asks no more and writes every frame it plays: the stream then shows each
  // one, however late the test reads it.
  const std::string unasked = std::string(eraseBelow) + syncEnd + syncBegin;
  ASSERT_TRUE(ReadUntil(
      t.master, stream, [&](const std::string &s) { return s.find(unasked) != std::string::npos; },
      patienceMs, Answers::Never));
  Type(t.master, "d");
  ASSERT_TRUE(ReadUntil(
      t.master, stream,
      [](const std::string &s) { return std::regex_match(Moves(HeadCells(s)), std::regex("R+")); },
      patienceMs));
  char notice[sizeof holdNotice + 32];
  HoldNoticeText(notice, 30, 12);
  const std::string shown =
      std::regex_replace(std::string(clearSequence) + notice, std::regex("\n"), "\r\n");
  const auto held = [&](const std::string &s) { return EndsWith(s, shown); };
  // Held for different lengths, so that a game that went on unseen cannot
  // come back to the same cell by chance.
  for (const long waits : {1, 4, 9}) {
    SCOPED_TRACE("held for " + std::to_string(waits) + " waits");
    Resize(t.master, 12, 30);
    ASSERT_TRUE(ReadUntil(t.master, stream, held, patienceMs))
        << stream.substr(stream.size() - 200);
    const std::vector<Cell> before = HeadCells(stream);
    const std::size_t heldAt = stream.size();
    Type(t.master, "w");
    WaitForWaits(t.pid, waits);
    char more[4096];
    for (struct pollfd p = {t.master, POLLIN, 0}; poll(&p, 1, 0) == 1;) {
      const ssize_t n = read(t.master, more, sizeof more);
      if (n <= 0)
        break;
      stream.append(more, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(stream.size(), heldAt) << "drawn while held: " << stream.substr(heldAt);
    Resize(t.master, 30, 80);
    ASSERT_TRUE(ReadFrames(t.master, stream, before.size() + 2));
    EXPECT_EQ(Lines(Frames(stream.substr(heldAt))[0]), 20u) << "the frame after a hold is whole";
    const std::vector<Cell> after = HeadCells(stream);
    EXPECT_EQ(after[before.size()], Cell((before.back().first + 1) % 20, before.back().second));
    EXPECT_TRUE(std::regex_match(Moves(after), std::regex("R+"))) << Moves(after);
  }
  Resize(t.master, 12, 30);
  ASSERT_TRUE(ReadUntil(t.master, stream, held, patienceMs));
  const std::string lastFrame = LastFrame(stream);
  Type(t.master, "x");
  const int status = WaitFor(t.pid, patienceMs);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(ReadClosing(t.master, stream, cursorShow));
  std::size_t leaving = 0;
  const std::size_t left = GivenBackAt(stream, leaving);
  ASSERT_NE(left, std::string::npos);
  const std::string closing =
      std::string(syncEnd) + stream.substr(left, leaving) + lastFrame + cursorShow;
  EXPECT_TRUE(EndsWith(stream, shown + closing)) << "the last frame, once, on the main screen";
  struct termios after {};
  ASSERT_EQ(tcgetattr(t.slave, &after), 0);
  EXPECT_TRUE(SameSettings(after, t.before));
}

// Keys steer and x ends the game when the terminal is not the controlling
// one, and when the terminal reports no size.
TEST(Terminal, PlaysWithoutJobControlAndWithoutASize) {
  for (const auto &[attach, rows, columns] :
       {std::tuple{Attach::NotControlling, 30, 80}, std::tuple{Attach::Controlling, 0, 0}}) {
    SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(columns));
    InTerminal t = StartInTerminal(rows, columns, attach);
    ASSERT_GT(t.pid, 0);
    std::string stream;
    EXPECT_TRUE(ReadFrames(t.master, stream, 1));
    Type(t.master, "s");
    EXPECT_TRUE(ReadUntil(
        t.master, stream,
        [](const std::string &s) {
          return std::regex_match(Moves(HeadCells(s)), std::regex("D+"));
        },
        patienceMs))
        << "s moved the head down: " << Moves(HeadCells(stream));
    Type(t.master, "x");
    const int status = WaitFor(t.pid, patienceMs);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    struct termios after {};
    EXPECT_EQ(tcgetattr(t.slave, &after), 0);
    EXPECT_TRUE(SameSettings(after, t.before));
    Stop(t);
  }
}

// Writes to the terminal from filler, non-blocking, until it takes no more.
void Fill(int filler) {
  const std::string block(512, 'z');
  while (write(filler, block.data(), block.size()) > 0) {
  }
  while (write(filler, "z", 1) > 0) {
  }
}

// Fills the terminal from filler until the game is blocked writing to its
// standard output, up to the patience; true if it is. Filled again and
// again, since the kernel may make room after a write is refused. Linux
// only, where /proc shows the system call a process is in.
bool BlockedWritingFrames(pid_t pid, int filler) {
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  const std::string writing = std::to_string(SYS_write) + " 0x1 ";
  for (int i = 0; i < patienceMs / 5; i++) {
    Fill(filler);
    std::ifstream in(path);
    std::string now;
    std::getline(in, now);
    if (now.rfind(writing, 0) == 0)
      return true;
    usleep(5000);
  }
  return false;
}

// Stops the game with SIGTSTP and reads its stream on until it takes the
// screen again, and checks that nothing came between the screen given back
// and the screen taken again: the game's lines or the terminal's echo of
// answers to its requests, either of which would land on the shell's screen.
// The game's process group has no shell, so the kernel drops the stop
// itself, and the game goes on at once.
void StopLeavesTheShellsScreenAlone(InTerminal &t, std::string &stream) {
  const std::size_t before = stream.size();
  kill(t.pid, SIGTSTP);
  const auto givenBack = [before](const std::string &s) {
    std::size_t leaving = 0;
    const std::size_t left = GivenBackAt(s, leaving, before);
    return left != std::string::npos &&
                   s.compare(left + leaving, std::strlen(cursorShow), cursorShow) == 0
               ? left + leaving + std::strlen(cursorShow)
               : std::string::npos;
  };
  ASSERT_TRUE(ReadUntil(
      t.master, stream, [&](const std::string &s) { return givenBack(s) != std::string::npos; },
      patienceMs));
  const std::size_t stopped = givenBack(stream);
  ASSERT_TRUE(ReadUntil(
      t.master, stream,
      [&](const std::string &s) { return s.find(screenEnter, stopped) != std::string::npos; },
      patienceMs));
  EXPECT_EQ(stream.substr(stopped, stream.find(screenEnter, stopped) - stopped), "")
      << "written on the shell's screen";
}

// Stopped by Ctrl-Z while a line of a frame waits for room on a full
// terminal, the game gives the terminal back to the shell and drops that
// line: once it goes on, nothing comes between the screen given back and the
// screen taken again, where it would land on the shell's screen.
TEST_F(Game, AStopWhileALineWaitsLeavesTheShellsScreenAlone) {
#ifndef __linux__
  GTEST_SKIP() << "needs /proc/PID/syscall";
#endif
  ASSERT_GT(t.pid, 0);
  ASSERT_TRUE(ReadFrames(t.master, stream, 1));
  // The game held still, the terminal is filled to the last byte from a
  // second opening of its own, so that the game's next line waits in its
  // write with nothing of it written.
  kill(t.pid, SIGSTOP);
  int status = 0;
  ASSERT_EQ(waitpid(t.pid, &status, WUNTRACED), t.pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  const int filler = open(ptsname(t.master), O_WRONLY | O_NONBLOCK | O_NOCTTY);
  ASSERT_GE(filler, 0);
  Fill(filler);
  kill(t.pid, SIGCONT);
  const bool blocked = BlockedWritingFrames(t.pid, filler);
  close(filler);
  ASSERT_TRUE(blocked);
  StopLeavesTheShellsScreenAlone(t, stream);
  Type(t.master, "x");
  ASSERT_TRUE(ReadClosing(t.master, stream, cursorShow));
  status = WaitFor(t.pid, patienceMs);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A terminal that takes in nothing for seconds (a stalled link), then all at
// once, answers every request written meanwhile at once: few are to have
// been written, so that a stop just then drops all their answers and leaves
// none on the shell's screen.
TEST_F(Game, AStopAfterAStalledTerminalLeavesTheShellsScreenAlone) {
  ASSERT_GT(t.pid, 0);
  ASSERT_TRUE(ReadFrames(t.master, stream, 1));
  const std::size_t before = stream.size();
  sleep(6); // the stall: the terminal reads nothing
  StopLeavesTheShellsScreenAlone(t, stream);
  EXPECT_LE(Count(stream.substr(before), positionRequest), 20u) << "requests piled up";
  Type(t.master, "x");
  ASSERT_TRUE(ReadClosing(t.master, stream, cursorShow));
  const int status = WaitFor(t.pid, patienceMs);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Plays on screen, as the terminal the game runs in, until done says the
// screen shows what it must or the output ends, answering the game's
// requests as screen does.
bool PlayUntil(InTerminal &t, Screen &screen, const std::function<bool()> &done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
  while (!done() && std::chrono::steady_clock::now() < end) {
    struct pollfd p = {t.master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0)
      continue;
    char buf[65536];
    const ssize_t n = read(t.master, buf, sizeof buf);
    if (n <= 0)
      break;
    screen.Take(std::string(buf, static_cast<std::size_t>(n)));
    if (!screen.answers.empty() &&
        write(t.master, screen.answers.data(), screen.answers.size()) < 0)
      break;
    screen.answers.clear();
  }
  return done();
}

// Each way out leaves the last frame on the player's screen once, whole,
// at the left edge, and the cursor below it for the shell: on a terminal
// with an alternate screen, written on the main screen below what it held;
// on one with none (which takes the switches for nothing), the frames'
// own screen, as it is. The same whether the terminal's reports count from 1
// or from 0.
TEST(Terminal, TheEndLeavesTheLastFrameOnceWithOrWithoutAnAlternateScreen) {
  const struct {
    bool alternate;
    int reportsFrom;
    const char *key; // the way out
    int status;      // its exit status, or 128 and its signal
  } cases[] = {{true, 1, "x", 0},  {false, 1, "x", 0}, {false, 1, "\x03", 128 + SIGINT},
               {false, 0, "x", 0}, {true, 0, "x", 0},  {false, 1, "\x1c", 128 + SIGQUIT}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << (c.alternate ? "an alternate screen" : "no alternate screen")
                 << ", reports from " << c.reportsFrom << ", " << c.key);
    Screen screen(30, 80);
    screen.hasAlternate = c.alternate;
    screen.reportsFrom = c.reportsFrom;
    screen.Take("$ wraptail\r\n");
    InTerminal t = StartInTerminal(30, 80);
    ASSERT_GT(t.pid, 0);
    close(t.slave); // the terminal's output ends with the game
    t.slave = -1;
    ASSERT_TRUE(PlayUntil(t, screen, [&] { return screen.WholeFrame(); }));
    Type(t.master, "d");
    ASSERT_TRUE(PlayUntil(t, screen, [&] { return screen.Head().first == 13; }));
    Type(t.master, c.key);
    ASSERT_TRUE(PlayUntil(t, screen, [&] { return screen.cursorVisible; }));
    const int status = WaitFor(t.pid, patienceMs);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    EXPECT_EQ(code, c.status);
    PlayUntil(t, screen, [] { return false; }); // all the game wrote, to the output's end
    const int top = c.alternate ? 1 : 0;        // the frame's first row
    if (c.alternate) {
      EXPECT_EQ(screen.Row(0), "$ wraptail");
    }
    std::string text = screen.Rows(30);
    EXPECT_EQ(Count(text, std::string(22, '#')), 2u) << "the frame, once:\n" << text;
    EXPECT_EQ(screen.Row(top), std::string(22, '#')) << text;
    EXPECT_NE(screen.Row(top + 9).find('O'), std::string::npos) << "the head's row:\n" << text;
    EXPECT_EQ(screen.Row(top + 19).rfind("Score:", 0), 0u) << text;
    EXPECT_EQ(screen.Cursor(), std::make_pair(top + 20, 0)) << text;
    Stop(t);
  }
}

// The game in a terminal of 30 rows by 80 columns named as the Linux console
// (TERM=linux); the test's own TERM is left as it was.
InTerminal StartOnTheLinuxConsole() {
  const char *term = std::getenv("TERM");
  const std::string found = term != nullptr ? term : "";
  setenv("TERM", "linux", 1);
  InTerminal t = StartInTerminal(30, 80);
  if (term != nullptr)
    setenv("TERM", found.c_str(), 1);
  else
    unsetenv("TERM");
  return t;
}

// The Linux console has no alternate screen: frames go to the screen itself,
// and no frame is written again at the end.
TEST(Terminal, TheLinuxConsoleIsDrawnOnDirectly) {
  InTerminal t = StartOnTheLinuxConsole();
  ASSERT_GT(t.pid, 0);
  std::string stream;
  EXPECT_TRUE(ReadFrames(t.master, stream, 1));
  Type(t.master, "x");
  const int status = WaitFor(t.pid, patienceMs);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(ReadClosing(t.master, stream, cursorShow));
  EXPECT_EQ(stream.find(screenEnter), std::string::npos);
  EXPECT_EQ(stream.find(screenLeave), std::string::npos);
  EXPECT_EQ(stream.rfind(cursorHide, 0), 0u);
  // The cursor is left below the frame, at its row's start, for the shell.
  EXPECT_TRUE(EndsWith(stream, std::string(syncEnd) + "\x1b[21H" + cursorShow))
      << stream.substr(stream.size() - 40);
  EXPECT_NE(stream.find(std::string("Score:0") + eraseLineEnd + "\r\n" + eraseBelow),
            std::string::npos);
  Stop(t);
}

// Answers the first request and then none, with d typed after the answer:
// the terminal has stopped answering, and once the request after and the
// one asked again are both unanswered, the frames the head moves on in are
// kept back (for a second at most). False if that was not seen.
bool FallBehind(const InTerminal &t, std::string &stream) {
  if (!ReadUntil(
          t.master, stream, [](const std::string &s) { return Count(s, positionRequest) >= 1; },
          patienceMs, Answers::Never))
    return false;
  Screen screen(30, 80);
  screen.Take(stream);
  Type(t.master, screen.answers + "d");
  if (!ReadUntil(
          t.master, stream, [](const std::string &s) { return Count(s, positionRequest) >= 3; },
          patienceMs, Answers::Never))
    return false;
  // A few frames more, in which the game finds both late.
  WaitForWaits(t.pid, 5);
  const auto drained = [&](const std::string &) {
    struct pollfd p = {t.master, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  };
  return ReadUntil(t.master, stream, drained, patienceMs, Answers::Never);
}

// On the Linux console the last frame stays on the screen itself: a frame
// kept back while the terminal was behind is drawn at the end, so that the
// frame left is the game's last.
TEST(Terminal, AFrameKeptBackIsDrawnAtTheEnd) {
  InTerminal t = StartOnTheLinuxConsole();
  ASSERT_GT(t.pid, 0);
  std::string stream;
  ASSERT_TRUE(FallBehind(t, stream));
  const Cell lastShown = HeadCells(stream).back();
  // w, then x a frame later: the game's last frame comes after the one shown
  // last, whenever the game reads the keys.
  Type(t.master, "wx");
  const int status = WaitFor(t.pid, patienceMs);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(ReadClosing(t.master, stream, cursorShow));
  Screen screen(30, 80);
  screen.Take(stream);
  EXPECT_TRUE(screen.WholeFrame()) << screen.Rows(21);
  EXPECT_NE(screen.Head(), lastShown)
      << "the frame left is the last one shown, not the game's last";
  Stop(t);
}

// True once the terminal is in the game's key mode, up to the patience.
bool InKeyMode(int slave) {
  for (int i = 0; i < patienceMs / 5; i++) {
    struct termios now {};
    if (tcgetattr(slave, &now) == 0 && !(now.c_lflag & ICANON))
      return true;
    usleep(5000);
  }
  return false;
}

// x from a hold leaves the game's last frame once, and draws nothing on the
// held screen, even when frames were being kept back as the hold began. The
// Linux console has no main screen to come back to: there the frame is drawn
// again over the notice; elsewhere it goes to the main screen.
TEST(Terminal, XFromAHoldLeavesTheLastFrameOnce) {
  for (const bool linuxConsole : {true, false}) {
    SCOPED_TRACE(linuxConsole ? "the Linux console" : "a terminal with an alternate screen");
    InTerminal t = linuxConsole ? StartOnTheLinuxConsole() : StartInTerminal(30, 80);
    ASSERT_GT(t.pid, 0);
    if (Waits(t.pid) < 0)
      GTEST_SKIP() << "no /proc to count the program's waits";
    std::string stream;
    ASSERT_TRUE(FallBehind(t, stream));
    // A few frames played unseen, well within the second a frame waits.
    WaitForWaits(t.pid, 3);
    Resize(t.master, 12, 30);
    ASSERT_TRUE(ReadUntil(
        t.master, stream, [](const std::string &s) { return EndsWith(s, "x quits."); }, patienceMs,
        Answers::Never));
    const std::size_t heldAt = stream.size();
    Type(t.master, "x");
    const int status = WaitFor(t.pid, patienceMs);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(ReadClosing(t.master, stream, cursorShow));
    const std::string after = stream.substr(heldAt);
    std::size_t leaving = 0;
    const std::size_t left = GivenBackAt(after, leaving);
    // The Linux console has one screen: the frame goes back over the notice.
    const std::string opening =
        std::string(syncEnd) + (linuxConsole                ? clearSequence
                                : left == std::string::npos ? ""
                                                            : after.substr(left, leaving));
    const std::string closing = cursorShow;
    ASSERT_EQ(after.rfind(opening, 0), 0u) << after;
    ASSERT_TRUE(EndsWith(after, closing)) << after;
    const std::string frame =
        after.substr(opening.size(), after.size() - opening.size() - closing.size());
    EXPECT_EQ(frame.find('\x1b'), std::string::npos) << "only the frame, once: " << frame;
    EXPECT_EQ(Lines(frame), 20u) << frame;
    EXPECT_EQ(frame.rfind("######################\r\n", 0), 0u) << frame;
    EXPECT_TRUE(EndsWith(frame, "Score:0\r\n")) << frame;
    Stop(t);
  }
}

// Ctrl-C acts at once, with the terminal's answers on their way: they are
// taken and dropped, not waited for after the key threw them away, and
// none is left for the shell; what the player typed after it is. The game is stopped while the
// answers and the key come in, so that they are in the terminal together.
TEST(Terminal, ControlCActsAtOnceWithAnswersOnTheirWay) {
  InTerminal t = StartInTerminal(30, 80);
  ASSERT_GT(t.pid, 0);
  std::string stream;
  ASSERT_TRUE(ReadUntil(
      t.master, stream, [](const std::string &s) { return Count(s, positionRequest) >= 2; },
      patienceMs, Answers::Never));
  kill(t.pid, SIGSTOP);
  int status = 0;
  ASSERT_EQ(waitpid(t.pid, &status, WUNTRACED), t.pid);
  Screen screen(30, 80);
  screen.Take(stream);
  Type(t.master, screen.answers + "\x03ls");
  const auto go = std::chrono::steady_clock::now();
  kill(t.pid, SIGCONT);
  status = WaitFor(t.pid, patienceMs);
  EXPECT_LT(std::chrono::steady_clock::now() - go, std::chrono::milliseconds(300));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  char left[64];
  struct pollfd unread = {t.slave, POLLIN, 0};
  const ssize_t n = poll(&unread, 1, 0) == 1 ? read(t.slave, left, sizeof left) : 0;
  EXPECT_EQ(std::string(left, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "ls")
      << "what the shell gets";
  Stop(t);
}

// Another program's text on the board, and a clear, with the head still or
// going: the next request finds the cursor moved (each write parks it from
// where the last one did, so that the game's own writes do not put it back),
// and the frame after is written whole, within a few frames.
TEST(Terminal, AnotherProgramsTextIsMended) {
  const struct {
    const char *other;
    bool going;
  } cases[] = {{"\x1b[5;5HXXXX", false},
               {"\x1b[H\x1b[2J", false},
               {"\x1b[5;5HXXXX", true},
               {"\x1b[H\x1b[2J", true}};
  for (const auto &[other, going] : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(other)) + (going ? ", going" : ", still"));
    InTerminal t = StartInTerminal(30, 80);
    ASSERT_GT(t.pid, 0);
    Screen screen(30, 80);
    bool whole = false;
    screen.onShow = [&](const Screen &shown) {
      whole = shown.WholeFrame() && shown.Rows(20).find('X') == std::string::npos;
    };
    // Reads what has come, answering as the terminal does.
    bool asked = false;       // the last write read began with a request
    bool parkedAgain = false; // an answer has found the cursor at a park again
    char parkAnswer[16];      // how such an answer begins
    std::snprintf(parkAnswer, sizeof parkAnswer, "%s%d;", positionAnswer, FramePace::parkRow);
    const auto pump = [&] {
      std::string got;
      ASSERT_TRUE(ReadUntil(
          t.master, got, [](const std::string &g) { return !g.empty(); }, patienceMs,
          Answers::Never));
      const std::size_t last = got.rfind(syncBegin);
      const std::size_t before = last == std::string::npos ? last : got.rfind(syncEnd, last);
      const std::size_t from = before == std::string::npos ? 0 : before;
      asked = last != std::string::npos &&
              got.substr(from, last - from).find(positionRequest) != std::string::npos;
      screen.Take(got);
      parkedAgain = parkedAgain || screen.answers.find(parkAnswer) != std::string::npos;
      Type(t.master, screen.answers);
      screen.answers.clear();
    };
    if (going)
      Type(t.master, "d");
    // The text comes between two of the game's writes, as another program's
    // text comes, just after a request: the next few writes ask nothing.
    for (int reads = 0; reads < 20 || screen.held || !asked; reads++) {
      ASSERT_LT(reads, 2000) << "no write began with a request";
      pump();
    }
    screen.Take(other);
    whole = false;
    const auto wrote = std::chrono::steady_clock::now();
    while (!whole && std::chrono::steady_clock::now() - wrote < std::chrono::seconds(5))
      pump();
    const auto took = std::chrono::steady_clock::now() - wrote;
    std::printf("mended in %.0f ms\n", std::chrono::duration<double, std::milli>(took).count());
    EXPECT_LT(took, std::chrono::milliseconds(300)) << screen.Rows(20);
    // The writes after it park the cursor again, each from the last, rather
    // than from where the other program left it.
    parkedAgain = false;
    const auto mended = std::chrono::steady_clock::now();
    while (!parkedAgain && std::chrono::steady_clock::now() - mended < std::chrono::seconds(5))
      pump();
    EXPECT_TRUE(parkedAgain) << "no answer found the cursor at a park after the mend";
    Type(t.master, "x");
    EXPECT_NE(WaitFor(t.pid, patienceMs), -1);
    Stop(t);
  }
}

// A terminal that goes away ends the game as a hang-up would, even when no
// SIGHUP reaches it: found by the keys' read, or, where the keys come from
// elsewhere, by the frame's write; the same where only the keys come from it
// and the frames go to a file.
TEST(Terminal, HangUpEndsTheGame) {
  for (const auto &[attach, name] :
       {std::pair{Attach::NotControlling, "not the controlling terminal"},
        std::pair{Attach::HangUpIgnored, "SIGHUP ignored"},
        std::pair{Attach::OutputOnly, "output only"},
        std::pair{Attach::KeysOnlyHangUpIgnored, "keys only, SIGHUP ignored"},
        std::pair{Attach::KeysOnlyNotControlling, "keys only, not the controlling terminal"}}) {
    SCOPED_TRACE(name);
    InTerminal t = StartInTerminal(30, 80, attach);
    ASSERT_GT(t.pid, 0);
    std::string stream;
    if (attach == Attach::KeysOnlyHangUpIgnored || attach == Attach::KeysOnlyNotControlling)
      EXPECT_TRUE(InKeyMode(t.slave));
    else
      EXPECT_TRUE(ReadFrames(t.master, stream, 1));
    close(t.master);
    close(t.slave);
    const int status = WaitFor(t.pid, patienceMs);
    if (status == -1)
      kill(t.pid, SIGKILL), WaitFor(t.pid, patienceMs);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
  }
}

// Reads the terminal's stream onto stream for the given milliseconds.
void ReadFor(int master, std::string &stream, int ms, Answers answers) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  ReadUntil(
      master, stream,
      [&](const std::string &) { return std::chrono::steady_clock::now() >= until; },
      ms + patienceMs, answers);
}

// A terminal that answers nothing is asked a second long, a request every
// few frames, and no more: meanwhile no frame waits more than a few frames'
// time for an answer, and from then on it gets every frame, and x ends the
// game at once.
TEST_F(Game, ATerminalThatNeverAnswersGetsEveryFrameAfterASecond) {
  ASSERT_TRUE(ReadUntil(
      t.master, stream, [](const std::string &s) { return !HeadCells(s).empty(); }, patienceMs,
      Answers::Never));
  Type(t.master, "d");
  ReadFor(t.master, stream, 1500, Answers::Never);
  const std::size_t asked = Count(stream, positionRequest), before = HeadCells(stream).size();
  EXPECT_LE(asked, 30u);
  const std::vector<Cell> first = HeadCells(stream);
  for (std::size_t f = 2; f < first.size(); f++) // 50 ms at most between two: 5 frames
    EXPECT_LE((first[f].first - first[f - 1].first + 20) % 20, 5) << "screen " << f;
  ReadFor(t.master, stream, 1000, Answers::Never);
  EXPECT_EQ(Count(stream, positionRequest), asked) << "asked again";
  const std::vector<Cell> cells = HeadCells(stream);
  // A second of frames, each the head one cell on: about 97 of them.
  EXPECT_GE(cells.size() - before, 80u);
  for (std::size_t f = before + 1; f < cells.size(); f++)
    EXPECT_EQ(cells[f], Cell((cells[f - 1].first + 1) % 20, 8)) << "screen " << f;
  const auto quit = std::chrono::steady_clock::now();
  Type(t.master, "x");
  const int status = WaitFor(t.pid, patienceMs);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(std::chrono::steady_clock::now() - quit, std::chrono::milliseconds(500))
      << "nothing to wait for at the end";
}

// The terminal's answers are not keys wherever they fall: split across
// reads, a key in the same read straight after one, or in a read of its own.
// Keys act in the frame after they come, as ever, and the player's own
// Escape is a key: one that does nothing, and steals nothing after it.
TEST_F(Game, AnswersAreTakenOutOfTheKeysWhereverTheyFall) {
  Screen screen(30, 80);
  std::vector<Cell> heads;
  screen.onShow = [&](const Screen &shown) { heads.push_back(shown.Head()); };
  std::string pending; // the second half of an answer, written at the next read
  // Reads what has come, and answers each request in two writes, the second
  // at the next read, with keys after it.
  const auto pump = [&](const std::string &keys) {
    if (!pending.empty() || !keys.empty())
      Type(t.master, pending + keys);
    pending.clear();
    std::string got;
    if (!ReadUntil(
            t.master, got, [](const std::string &g) { return !g.empty(); }, patienceMs,
            Answers::Never))
      return false;
    screen.Take(got);
    const std::string answers = screen.answers;
    screen.answers.clear();
    if (!answers.empty()) { // the last one cut in two
      Type(t.master, answers.substr(0, answers.size() - 3));
      pending = answers.substr(answers.size() - 3);
    }
    return true;
  };
  ASSERT_TRUE(pump("")); // the first frame; the head stands still, and no other frame comes
  // Each key glued to the end of an answer, or written after it on its own;
  // one in a frame after the last one has shown.
  const struct {
    const char *keys;
    Cell step; // the head's move once the key acts
    bool glued;
  } steps[] = {{"d", {1, 0}, true}, {"s", {0, 1}, false},      {"\x1b", {0, 1}, true},
               {"d", {1, 0}, true}, {"\x1b[A", {1, 0}, false}, {"w", {0, 16}, true}};
  for (const auto &step : steps) {
    SCOPED_TRACE(::testing::PrintToString(std::string(step.keys)));
    while (pending.empty() || heads.size() < 2)
      ASSERT_TRUE(pump("")) << "no frame came";
    const std::size_t typed = heads.size();
    if (step.glued)
      ASSERT_TRUE(pump(step.keys));
    else { // the answer's end and the key in writes of their own
      Type(t.master, pending);
      pending.clear();
      Type(t.master, step.keys);
    }
    // The head goes the key's way once its codes have been read, one a
    // frame, after the frames written before it came (16 at most, as many
    // as may wait for their answers), and never any other way.
    const std::size_t codes = std::strlen(step.keys);
    const auto stepAt = [&](std::size_t f) {
      return Cell((heads[f].first - heads[f - 1].first + 20) % 20,
                  (heads[f].second - heads[f - 1].second + 17) % 17);
    };
    const Cell was = stepAt(typed - 1);
    std::size_t turned = 0;
    for (std::size_t f = typed; turned == 0 && f < typed + 16 + codes + 2; f++) {
      while (heads.size() <= f)
        ASSERT_TRUE(pump("")) << "no frame came";
      if (stepAt(f) == step.step)
        turned = f;
      else
        EXPECT_EQ(stepAt(f), was) << "screen " << f - typed << " after the key";
    }
    EXPECT_NE(turned, 0u) << "the key did not act: " << Moves(heads);
  }
  Type(t.master, pending + "x");
  const int status = WaitFor(t.pid, patienceMs);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
