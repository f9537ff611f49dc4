// The built program in a pseudo-terminal: the raw byte stream it writes, the
// key mode it sets, and the terminal it gives back.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "game_process.h"
#include "harness.h"
#include "platform.h"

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

// The head's cell in each whole frame of the stream, in order.
std::vector<Cell> HeadCells(const std::string &stream) {
  std::vector<Cell> cells;
  const std::string mark = std::string(syncBegin) + clearSequence;
  for (std::size_t frame = stream.find(mark); frame != std::string::npos;
       frame = stream.find(mark, frame + 1)) {
    std::size_t line = stream.find("\r\n", frame) + 2; // past the top wall
    for (int row = 0; row < 17; row++, line = stream.find("\r\n", line) + 2) {
      std::size_t eol = stream.find("\r\n", line);
      if (eol == std::string::npos)
        return cells; // the last frame is still arriving
      std::size_t head = stream.find('O', line);
      if (head < eol)
        cells.push_back({static_cast<int>(head - line) - 1, row});
    }
  }
  return cells;
}

struct Game : ::testing::Test {
  InTerminal t = StartInTerminal(30, 80);
  std::string stream;
  void TearDown() override {
    if (WaitFor(t.pid, 0) == -1) {
      kill(t.pid, SIGKILL);
      WaitFor(t.pid, 2000);
    }
    close(t.master);
    close(t.slave);
  }
  void Read(int ms) { stream += ReadFor(t.master, ms); }
};

TEST_F(Game, KeysWithoutEnterFramesWholeTerminalGivenBack) {
  ASSERT_GT(t.pid, 0);
  Read(200);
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

  // d sets the head moving right; w and s typed at once act one per frame.
  Type(t.master, "d");
  Read(60);
  Type(t.master, "ws");
  Read(60);
  std::vector<Cell> cells = HeadCells(stream);
  cells.erase(cells.begin(), cells.begin() + static_cast<long>(still.size()));
  while (!cells.empty() && cells.front() == Cell(10, 8))
    cells.erase(cells.begin());
  // Each frame's head one cell on from the last: R for right, U up, D down.
  std::string moves;
  Cell from(10, 8);
  for (const Cell &c : cells) {
    if (c == Cell((from.first + 1) % 20, from.second))
      moves += 'R';
    else if (c == Cell(from.first, (from.second + 16) % 17))
      moves += 'U';
    else if (c == Cell(from.first, (from.second + 1) % 17))
      moves += 'D';
    else
      moves += '?';
    from = c;
  }
  EXPECT_TRUE(std::regex_match(moves, std::regex("R+UD+"))) << moves;

  Type(t.master, "x"
                 "junk after the end");
  const int status = WaitFor(t.pid, 3000);
  Read(50);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  struct termios after {};
  ASSERT_EQ(tcgetattr(t.slave, &after), 0);
  EXPECT_TRUE(SameSettings(after, t.before)) << "the terminal is given back as found";
  struct pollfd unread = {t.slave, POLLIN, 0};
  EXPECT_EQ(poll(&unread, 1, 0), 0) << "keys typed after x must not reach the shell";

  // The stream: hide the cursor, then frames, each one synchronized update
  // holding the clear and all 20 lines, then the cursor shown again.
  const std::string hide = cursorHide, begin = syncBegin, end = syncEnd, show = cursorShow;
  ASSERT_EQ(stream.rfind(hide, 0), 0u);
  const std::string closing = end + show;
  ASSERT_GE(stream.size(), closing.size());
  EXPECT_EQ(stream.substr(stream.size() - closing.size()), closing);
  std::string frames = stream.substr(hide.size(), stream.size() - hide.size() - closing.size());
  int n = 0;
  for (std::size_t at = 0; at < frames.size(); n++) {
    ASSERT_EQ(frames.compare(at, begin.size() + 7, begin + clearSequence), 0) << "frame " << n;
    std::size_t stop = frames.find(end, at);
    ASSERT_NE(stop, std::string::npos);
    const std::string body = frames.substr(at + begin.size() + 7, stop - at - begin.size() - 7);
    EXPECT_EQ(body.find('\x1b'), std::string::npos) << "frame " << n;
    std::size_t lines = 0;
    for (std::size_t p = body.find("\r\n"); p != std::string::npos; p = body.find("\r\n", p + 2))
      lines++;
    EXPECT_EQ(lines, 20u) << "frame " << n;
    EXPECT_EQ(body.size(), 19 * 24 + 6 + 1 + 2u) << "frame " << n;
    at = stop + end.size();
  }
  EXPECT_GE(n, 4);
  EXPECT_NE(frames.find("Score:0\r\n" + end), std::string::npos);
}

} // namespace
