// The platform layer: what the front end needs from the console, with one
// implementation per platform (platform_posix.cpp, platform_windows.cpp).
#pragma once

// Escape sequences written to the terminal.
constexpr char clearSequence[] = "\x1b[H\x1b[2J"; // cursor to top-left, then blank the screen
constexpr char syncBegin[] = "\x1b[?2026h";   // hold the display until syncEnd: frame shown whole
constexpr char syncEnd[] = "\x1b[?2026l";     // show what was written since syncBegin
constexpr char cursorHide[] = "\x1b[?25l";    // make the cursor invisible
constexpr char cursorShow[] = "\x1b[?25h";    // make the cursor visible again
constexpr char screenEnter[] = "\x1b[?1049h"; // save the cursor, draw on the alternate screen
constexpr char screenLeave[] = "\x1b[?1049l"; // back to the main screen and its saved cursor

// The smallest console that shows a whole frame: its 22 columns, and its 20
// lines with the one the cursor rests on after the last.
constexpr int minColumns = 22;
constexpr int minRows = 21;

// Shown on the cleared console in place of the frames while it is too small
// for one, with its columns and rows, then minColumns and minRows; in short
// lines, so that it reads in a narrow console.
constexpr char holdNotice[] = "Terminal too small:\n%dx%d.\nMake it at least\n%dx%d to play on;\n"
                              "x quits.\n";

// Takes over the console for the game: a screen of the game's own, keys
// unechoed and without Enter, the cursor hidden, and everything given back as
// found on every way out. A console too small for a frame is left untouched:
// the program then says so on standard error and exits with status 1.
void ConsoleOpen();

// Gives the console back as ConsoleOpen found it, discarding unread keys,
// with the last frame drawn whole written once more below what the player's
// screen held before the game. A Windows console window of the game's own,
// which closes as the program ends, then keeps the frame in view until a key
// is pressed.
void ConsoleClose();

// Blanks the console with the cursor at its top-left corner, ready for a
// frame's first line, which goes to std::cout. While the console is too small
// for a frame it holds the game here instead: the notice on the console, keys
// typed dropped but x, which ends the game as x does in play; once the
// console holds a frame again it goes on.
void ConsoleBeginFrame();

// Marks the end of a frame whose lines have all been written and flushed.
void ConsoleEndFrame();

// True when a key code is waiting; never blocks. Always false once the input
// has ended.
bool KeyWaiting();

// Takes one key code (0 to 255) from the input, without echo and without
// waiting for Enter; -1 if the input turned out to have ended.
int ReadKey();

// Pauses the program for the given number of milliseconds, in full.
void Pause(int milliseconds);
