// The platform layer: what the front end needs from the console, with one
// implementation per platform: platform_posix.cpp (POSIX terminals),
// platform_windows.cpp (the Windows console) and platform_web.cpp (a web
// page's terminal).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

// Escape sequences written to the terminal.
constexpr char clearSequence[] = "\x1b[H\x1b[2J"; // cursor to top-left, then blank the screen
constexpr char cursorHome[] = "\x1b[H";           // cursor to top-left, the screen left as it is
constexpr char eraseLineEnd[] = "\x1b[K";         // blank the cursor's line from the cursor on
constexpr char eraseBelow[] = "\x1b[J";           // blank from the cursor to the screen's end
constexpr char syncBegin[] = "\x1b[?2026h";     // hold the display until syncEnd: frame shown whole
constexpr char syncEnd[] = "\x1b[?2026l";       // show what was written since syncBegin
constexpr char cursorHide[] = "\x1b[?25l";      // make the cursor invisible
constexpr char cursorShow[] = "\x1b[?25h";      // make the cursor visible again
constexpr char screenEnter[] = "\x1b[?1049h";   // save the cursor, draw on the alternate screen
constexpr char screenLeave[] = "\x1b[?1049l";   // back to the main screen and its saved cursor
constexpr char cursorToRow[] = "\x1b[%dH";      // cursor to the start of row %d, counted from 1
constexpr char cursorToCell[] = "\x1b[%d;%dH";  // cursor to row %d, column %d, counted from 1
constexpr char cursorBelowFrame[] = "\x1b[21H"; // cursor to the start of the row below a frame
constexpr char cursorSave[] = "\x1b\x37";       // ESC 7: remember the cursor's place, per screen
constexpr char cursorRestore[] = "\x1b\x38";    // ESC 8: cursor back to the place remembered
constexpr char cursorRight[] = "\x1b[%dC";      // cursor %d columns right
constexpr char cursorLeft[] = "\x1b[%dD";       // cursor %d columns left
constexpr char positionRequest[] = "\x1b[6n";   // ask where the terminal's cursor is
// Every answer to positionRequest is positionAnswer, the cursor's row and
// column in digits with ';' between, and positionEnd; a terminal sends it
// once it has taken in all before.
constexpr char positionAnswer[] = "\x1b[";
constexpr char positionEnd = 'R';

// The smallest console that shows a whole frame: its 22 columns, and its 20
// lines with the one the cursor rests on after the last.
constexpr int minColumns = 22;
constexpr int minRows = 21;

// A prompt that waits for a key once the game has ended (the web page's, a
// Windows console window of the game's own) takes no key pressed before it
// shows or in its first half second: a player still steering as the game
// ends sees the last frame and the prompt.
constexpr int promptDeafMs = 500;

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
inline std::size_t HoldNoticeText(char (&out)[sizeof holdNotice + 32], int columns, int rows) {
  char full[sizeof out];
  std::snprintf(full, sizeof full, holdNotice, columns, rows, minColumns, minRows);
  std::size_t length = 0;
  const char *line = full;
  for (int row = 0; row < rows && *line != '\0'; row++) {
    const char *end = std::strchr(line, '\n');
    if (row > 0)
      out[length++] = '\n';
    const std::size_t shown =
        std::min(static_cast<std::size_t>(end - line), static_cast<std::size_t>(columns));
    std::memcpy(out + length, line, shown);
    length += shown;
    line = end + 1;
  }
  out[length] = '\0';
  return length;
}

// Takes over the console for the game: a screen of the game's own, keys
// unechoed and without Enter, the cursor hidden, and everything given back as
// found on every way out. A console too small for a frame is left untouched:
// the program then says so on standard error and exits with status 1.
void ConsoleOpen();

// Gives the console back as ConsoleOpen found it, discarding unread keys,
// with the last frame drawn whole left in view, once, below what the
// player's screen held before the game. A Windows console window of the game's own,
// which closes as the program ends, then keeps the frame in view until a key
// is pressed.
void ConsoleClose();

// Readies the console for a frame, whose first line then goes to std::cout.
// While the console is too small for a frame it holds the game here
// instead: the notice on the console, keys typed dropped but x, which ends
// the game as x does in play; once the console holds a frame again it goes
// on. Output that is not a console gets the clear sequence before each
// frame, so that a recording splits into frames, and every line of it.
//
// Which frames reach the console is the layer's to say, since only it
// knows the console: a console that shows what it is given at once gets
// every one; one that can fall behind (a terminal across ssh, a serial
// line) may get none while it is behind, the game going on at its pace
// (FrameStream::showNone: the lines go to std::cout all the same and are
// kept, unwritten). Which lines of a frame are written is the frame stream's:
// on a terminal, those the terminal does not show already.
void ConsoleBeginFrame();

// Ends a frame whose lines have all been written and flushed. On a console
// it then shows this frame and nothing else, once it has shown what came
// before, and has shown no blank or half-drawn board on the way from the
// last one.
void ConsoleEndFrame();

// True when a key code is waiting; never blocks. Always false once the input
// has ended.
bool KeyWaiting();

// Takes one key code (0 to 255) from the input, without echo and without
// waiting for Enter; -1 if the input turned out to have ended.
int ReadKey();

// Pauses the program for the given number of milliseconds, in full.
void Pause(int milliseconds);
