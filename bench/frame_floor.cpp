// The least a frame can cost where the game's output goes: each frame makes
// the same writes as a frame of the game whose head goes right along its row
// (the same bytes, one write per line, the same marks on a terminal), then
// pauses 10 ms as the game does, and nothing else: no keys, no rules, no
// drawing.
// Elsewhere every line of every frame is written; on a terminal the row that
// changed, after a move to it, a row more in turn every 50 ms, the park
// below the frame and a request every 4 frames, as the game writes them.
// frame_bench runs it beside the game.
// Usage: frame_floor FRAMES
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "terminal.h"

namespace {

void Write(const std::string &text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      std::exit(1);
    done += static_cast<std::size_t>(n);
  }
}

long long NowNs() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// 10 ms from now, asleep to the deadline on the monotonic clock, as the
// game's pause is: clock_nanosleep on Linux, the time left after each wake
// elsewhere, since macOS has no clock_nanosleep.
void Pause10() {
  const long long end = NowNs() + 10000000LL;
#ifdef __linux__
  const struct timespec at = {static_cast<time_t>(end / 1000000000LL),
                              static_cast<long>(end % 1000000000LL)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
#else
  for (long long now = NowNs(); now < end; now = NowNs()) {
    const struct timespec left = {static_cast<time_t>((end - now) / 1000000000LL),
                                  static_cast<long>((end - now) % 1000000000LL)};
    nanosleep(&left, nullptr);
  }
#endif
}

} // namespace

int main(int argc, char **argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 0;
#ifdef __linux__
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); // as the game has it
#endif
  // The game's first frame: the head alone in the middle of the board.
  const std::string wall(frameColumns, '#');
  const int headLine = height / 2 + 1; // the head's line of the frame, below the wall
  std::string lines[frameLines];
  lines[0] = lines[height + 1] = wall + "\n";
  for (int row = 0; row < height; row++)
    lines[row + 1] = "#" + std::string(width, ' ') + "#\n";
  lines[headLine][width / 2 + 1] = 'O';
  lines[frameLines - 1] = "Score:0\n";

  const bool terminal = isatty(STDOUT_FILENO);
  if (terminal) {
    Write(screenEnter);
    Write(cursorHide);
  }
  std::string frame;
  for (const std::string &line : lines)
    frame += line;
  // On a terminal each line is drawn over the last frame's, its rest blanked.
  std::string drawn[frameLines];
  for (int i = 0; i < frameLines; i++)
    drawn[i] = terminal ? lines[i].substr(0, lines[i].size() - 1) + eraseLineEnd + "\n" : lines[i];
  const std::string opening =
      terminal ? syncBegin + std::string(cursorHome) : std::string(clearSequence);
  char rowMove[16], belowMove[16];
  std::snprintf(rowMove, sizeof rowMove, cursorToRow, headLine + 1);
  std::snprintf(belowMove, sizeof belowMove, cursorToRow, belowFrame);
  // On a terminal: the whole frame first, then the head's row each frame,
  // a request at the start of every 4th, another row written again every
  // 5th, in turn, and each frame's end parking the cursor below it at a
  // column of its own: at first the cell itself, then from the last park,
  // remembered at the frame's start.
  char park[16];
  for (int f = 0; f < frames; f++) {
    if (f == 0) {
      std::snprintf(park, sizeof park, cursorToCell, belowFrame, 1);
    } else {
      const int n = std::snprintf(park, sizeof park, "%s", cursorRestore);
      std::snprintf(park + n, sizeof park - static_cast<std::size_t>(n),
                    f % minColumns == 0 ? cursorLeft : cursorRight,
                    f % minColumns == 0 ? minColumns - 1 : 1);
    }
    const std::string closing = eraseBelow + std::string(terminal ? park : "") + syncEnd;
    if (!terminal || f == 0) {
      Write(opening + drawn[0]);
      for (int i = 1; i < frameLines; i++)
        Write(drawn[i]);
      if (terminal)
        Write(closing);
    } else {
      std::string row = drawn[headLine];
      row.replace(1, width, std::string(width, ' '));
      row[static_cast<std::size_t>(1 + (width / 2 + f) % width)] = 'O';
      Write((f % 4 == 0 ? positionRequest : "") + std::string(cursorSave) + opening + rowMove +
            row);
      if (f % 5 == 0) {
        // The head's row is written anyway.
        const int mend = f / 5 % frameLines == headLine ? headLine + 1 : f / 5 % frameLines;
        char mendMove[16];
        std::snprintf(mendMove, sizeof mendMove, cursorToRow, mend + 1);
        Write(mendMove + drawn[mend]);
      }
      Write(belowMove + closing);
    }
    Pause10();
  }
  if (terminal) {
    Write(syncEnd);
    Write(screenLeave);
    Write(frame);
    Write(cursorShow);
  }
  return 0;
}
