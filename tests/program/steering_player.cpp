// A player that watches the board and steers: runs COMMAND (an ssh client
// to the arcade, say) in a terminal of its own of its own terminal's size,
// and passes everything through both ways, as `script` does, so that the
// terminal it runs in (a tmux pane) shows the game and answers what the
// game asks. It reads each frame the game shows off a Screen of its own
// and steers the head to the fruit, right and down only, each turn typed
// as far ahead of the fruit's line as the last one took to show, so that the head
// never meets its tail (it would take a path of 17 cells to come back to
// one it has left, and a tail that short is always gone from it by then).
// Once FRUITS fruits are eaten, it steers clear of the fruit until the file
// GO is there (if given) and then types x, and from then on passes keys
// only, for a person or a test to type what follows the game.
//
// Usage: steering_player FRUITS [GO] -- COMMAND [ARGUMENT...]
// Its status is COMMAND's (1 when it cannot run it).
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "screen.h"

namespace {

constexpr int boardWidth = 20, boardHeight = 17;
constexpr long long lostKeyMs = 1000; // a turn not shown by then is typed again

int master = -1;                   // the command's terminal
long fruits = 0;                   // the fruits to eat before x
const char *go = nullptr;          // the file whose being there lets x be typed, or none
char heading = 0;                  // the way the head was last sent: 'd', 's', or none yet
bool done = false;                 // x has been typed
int lastColumn = -1, lastRow = -1; // the head in the frame before
long long sentAt = 0;              // when the last turn was typed
bool turning = false;              // a turn typed has not shown yet
int sentColumn, sentRow;           // the head in the frame the last turn was typed at
int lead = 1;                      // cells the head goes on before a turn typed shows

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Type(char key) {
  while (write(master, &key, 1) < 0 && errno == EINTR) {
  }
}

void Turn(char to, int column, int row) {
  sentColumn = column;
  sentRow = row;
  heading = to;
  turning = true;
  sentAt = NowMs();
  Type(to);
}

// Where the fruit is on the screen's frame, column and row of the board;
// -1s when none shows.
void Fruit(const Screen &screen, int &column, int &row) {
  column = row = -1;
  for (int r = 1; r <= boardHeight; r++) {
    const std::string line = screen.Row(r);
    const std::size_t at = line.find('F');
    if (at != std::string::npos && at >= 1 && at <= boardWidth) {
      column = static_cast<int>(at) - 1;
      row = r - 1;
    }
  }
}

// Steers by the frame just shown.
void OnFrame(const Screen &screen) {
  const auto [column, row] = screen.Head();
  if (done || column < 0)
    return;
  int fruitColumn, fruitRow;
  Fruit(screen, fruitColumn, fruitRow);
  const std::string last = screen.Row(boardHeight + 2);
  const long score = last.rfind("Score:", 0) == 0 ? std::atol(last.c_str() + 6) : 0;
  // Which way the head went since the frame before, if one way only.
  char moved = 0;
  if (lastColumn >= 0 && row == lastRow && column != lastColumn)
    moved = 'd';
  else if (lastColumn >= 0 && column == lastColumn && row != lastRow)
    moved = 's';
  lastColumn = column;
  lastRow = row;
  if (turning && moved == heading) {
    // How far the head went on before it turned: how far ahead of it the
    // next turn is typed.
    const int went = heading == 's' ? (column - sentColumn + boardWidth) % boardWidth
                                    : (row - sentRow + boardHeight) % boardHeight;
    lead = went < boardHeight / 2 ? went : lead;
    turning = false;
  }
  if (heading == 0 || (turning && NowMs() - sentAt > lostKeyMs)) {
    Turn(heading == 0 ? 'd' : heading, column, row);
    return;
  }
  const bool fruitAhead =
      fruitColumn >= 0 && (heading == 'd' ? fruitRow == row : fruitColumn == column);
  // The fruits eaten: clear of the next one, x typed as soon as it may be,
  // in the same frame as a turn away from a fruit ahead, so that the game
  // ends as soon as the keys reach it, before the head can meet a fruit
  // that lands close ahead of it.
  if (score >= fruits * 10) {
    if (fruitAhead && !turning)
      Turn(heading == 'd' ? 's' : 'd', column, row);
    if (go == nullptr || access(go, F_OK) == 0) {
      Type('x');
      done = true;
    }
    return;
  }
  if (turning)
    return;
  if (fruitColumn < 0)
    return;
  if (heading == 'd' && (column + lead) % boardWidth == fruitColumn && row != fruitRow)
    Turn('s', column, row);
  else if (heading == 's' && (row + lead) % boardHeight == fruitRow && column != fruitColumn)
    Turn('d', column, row);
}

struct termios found;
bool raw = false;
void GiveBack() {
  if (raw)
    tcsetattr(STDIN_FILENO, TCSANOW, &found);
}

} // namespace

int main(int argc, char **argv) {
  int dashes = 1;
  while (dashes < argc && std::strcmp(argv[dashes], "--") != 0)
    dashes++;
  if (dashes < 2 || dashes > 3 || dashes + 1 >= argc) {
    std::fprintf(stderr, "usage: steering_player FRUITS [GO] -- COMMAND [ARGUMENT...]\n");
    return 2;
  }
  fruits = std::atol(argv[1]);
  go = dashes == 3 ? argv[2] : nullptr;
  struct winsize size {};
  if (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) {
    size.ws_row = 24;
    size.ws_col = 80;
  }
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    std::perror("steering_player: forkpty");
    return 1;
  }
  if (pid == 0) {
    execvp(argv[dashes + 1], argv + dashes + 1);
    std::perror("steering_player: exec");
    _exit(1);
  }
  if (tcgetattr(STDIN_FILENO, &found) == 0) {
    struct termios made = found;
    cfmakeraw(&made);
    raw = tcsetattr(STDIN_FILENO, TCSANOW, &made) == 0;
  }
  std::atexit(GiveBack);
  Screen screen(size.ws_row, size.ws_col);
  screen.onShow = OnFrame;
  bool keys = true;
  for (;;) {
    struct pollfd fds[2] = {{master, POLLIN, 0}, {keys ? STDIN_FILENO : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    char data[8192];
    if (fds[1].revents != 0) {
      const ssize_t n = read(STDIN_FILENO, data, sizeof data);
      if (n > 0) {
        for (ssize_t from = 0; from < n;) {
          const ssize_t wrote = write(master, data + from, static_cast<std::size_t>(n - from));
          if (wrote <= 0 && errno != EINTR)
            break;
          from += wrote > 0 ? wrote : 0;
        }
      } else if (n == 0 || errno != EINTR) {
        keys = false;
      }
    }
    if (fds[0].revents != 0) {
      const ssize_t n = read(master, data, sizeof data);
      if (n <= 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break; // the command has ended
      for (ssize_t from = 0; from < n;) {
        const ssize_t wrote = write(STDOUT_FILENO, data + from, static_cast<std::size_t>(n - from));
        if (wrote <= 0 && errno != EINTR)
          break;
        from += wrote > 0 ? wrote : 0;
      }
      screen.Take(std::string(data, static_cast<std::size_t>(n)));
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
