// The terminal's protocol, in one place: the frame's size on the screen,
// every escape sequence the game and the arcade write (by its standard
// name: ECMA-48's, DEC's VT series', xterm's), the one answer they read
// back and its parser, and what the arcade's gate counts on in the game's
// writes. Plain text and no operating-system code: the three platform
// layers, the gate, the tests and the benchmark all use it.
#pragma once

#include <cstddef>

#include "../game/board.h"

// The frame, as console/draw.cpp draws it: a wall line, the board's rows
// between walls, a wall line and the score line.
constexpr int frameColumns = width + 2;    // the wall lines' length, the widest line
constexpr int frameLines = height + 3;     // lines in a frame
constexpr int belowFrame = frameLines + 1; // the row just below a frame, counted from 1

// The smallest console that shows a whole frame: its columns, and its lines
// with the one the cursor rests on after the last.
constexpr int minColumns = frameColumns;
constexpr int minRows = frameLines + 1;

// Escape sequences written to the terminal. Rows and columns count from 1.
constexpr char clearSequence[] = "\x1b[H\x1b[2J"; // CUP, ED 2: cursor to top-left, screen blanked
constexpr char cursorHome[] = "\x1b[H";           // CUP: cursor to top-left, the screen as it is
constexpr char eraseLineEnd[] = "\x1b[K";         // EL: blank the cursor's line from the cursor on
constexpr char eraseBelow[] = "\x1b[J";           // ED: blank from the cursor to the screen's end
constexpr char syncBegin[] = "\x1b[?2026h";   // synchronized update: hold the display until syncEnd
constexpr char syncEnd[] = "\x1b[?2026l";     // end of synchronized update: show what was written
constexpr char cursorHide[] = "\x1b[?25l";    // DECTCEM off: make the cursor invisible
constexpr char cursorShow[] = "\x1b[?25h";    // DECTCEM on: make the cursor visible again
constexpr char screenEnter[] = "\x1b[?1049h"; // save the cursor, draw on the alternate screen
constexpr char screenLeave[] = "\x1b[?1049l"; // back to the main screen and its saved cursor
constexpr char cursorToRow[] = "\x1b[%dH";    // CUP: cursor to the start of row %d
constexpr char cursorToCell[] = "\x1b[%d;%dH"; // CUP: cursor to row %d, column %d
constexpr char cursorSave[] = "\x1b\x37"; // DECSC (ESC 7): remember the cursor's place, per screen
constexpr char cursorRestore[] = "\x1b\x38";  // DECRC (ESC 8): cursor back to the place remembered
constexpr char cursorRight[] = "\x1b[%dC";    // CUF: cursor %d columns right
constexpr char cursorLeft[] = "\x1b[%dD";     // CUB: cursor %d columns left
constexpr char positionRequest[] = "\x1b[6n"; // DSR 6: ask where the terminal's cursor is

// CUP to the start of the row below a frame, spelled out so that a signal
// handler can write it as it is.
constexpr char cursorBelowFrame[] = "\x1b[21H";
static_assert(belowFrame == 21, "cursorBelowFrame names the row below a frame");

// The one answer read back: every answer to positionRequest is a CPR,
// positionAnswer, the cursor's row and column in digits with ';' between,
// and positionEnd; a terminal sends it once it has taken in all before. No
// key sends a report of the row below a frame.
constexpr char positionAnswer[] = "\x1b[";
constexpr char positionEnd = 'R';

// The longest answer taken as one; longer, its bytes are keys.
constexpr std::size_t maxAnswer = 16;

// Whether a terminal has an alternate screen, asked at the end with two
// requests (ScreenProbeText): the cursor moved to row 1 and the main screen
// taken back, a request, the alternate screen again, the cursor to row 2,
// the main screen back, a request. A terminal with an alternate screen puts
// its main screen's cursor back each time, and answers one place twice; one
// with none takes the switches for nothing, and answers rows 1 and 2 at
// column 1 (or 0 and 1 at 0, where its reports count from 0).
enum ScreenKind {
  screenUnknown,   // not learnt yet
  screenAlternate, // frames go to the alternate screen, and the main screen comes back
  screenOwn,       // there is one screen, which the frames are drawn on
};
constexpr int screenProbeAnswers = 2;

// The probe, ending with its last request, into out; its length.
std::size_t ScreenProbeText(char (&out)[64]);

// What the probe's two answers, in order, say.
ScreenKind ScreenFrom(const int (&rows)[screenProbeAnswers],
                      const int (&columns)[screenProbeAnswers]);

// How the bytes at[0, length) start: with a whole answer to
// positionRequest (its length, and its row and column), with the start of
// one (-1), or with no answer (0). Async-signal-safe.
long AnswerAt(const unsigned char *at, std::size_t length, int &row, int &column);

// What the arcade's gate counts on in the game's output on a terminal
// (console/platform_posix.cpp keeps to it; arcade/ reads it with these):
// - the output is frames and lone requests: a frame's last write ends with
//   syncEnd, a request sent alone is a write ending with positionRequest,
//   so a read ending with either holds whole frames (EndsWrite);
// - the requests are positionRequest, each answered by a CPR that the
//   terminal sends among the keys (RequestsIn, AnswerAt);
// - a frame's last line is "Score:" and the score's digits (ScoreIn);
// - at the end the game leaves its screen with screenLeave; all it writes
//   after that is for its player's main screen (ScreenLeftAt).
bool EndsWrite(const char *data, std::size_t length);
int RequestsIn(const char *data, std::size_t length);
// The digits after the last "Score:" in data[0, length), or -1 when there
// are none.
long ScoreIn(const char *data, std::size_t length);
// Where screenLeave starts in data[0, length), or -1 when it is not there.
long ScreenLeftAt(const char *data, std::size_t length);

// Shown on the cleared console in place of the frames while it is too small
// for one, with its columns and rows, then minColumns and minRows; in short
// lines, so that it reads in a narrow console.
constexpr char holdNotice[] = "Terminal too small:\n%dx%d.\nMake it at least\n%dx%d to play on;\n"
                              "x quits.\n";

// The hold notice for a console of columns x rows, laid out to be read from
// its top-left corner down however small the console is: each line cut to the
// columns, no more lines than the rows, a newline between two lines and none
// after the last, so that no line wraps and nothing scrolls. Returns its
// length in out, which it ends with a null.
std::size_t HoldNoticeText(char (&out)[sizeof holdNotice + 32], int columns, int rows);
