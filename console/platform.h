// The platform layer: what the front end needs from the console, with one
// implementation per platform: platform_posix.cpp (POSIX terminals),
// platform_windows.cpp (the Windows console) and platform_web.cpp (a web
// page's terminal). What they write on a terminal, and the frame's size,
// are the terminal's protocol (terminal.h).
#pragma once

// A prompt that waits for a key once the game has ended (the web page's, a
// Windows console window of the game's own) takes no key pressed before it
// shows or in its first half second: a player still steering as the game
// ends sees the last frame and the prompt.
constexpr int promptDeafMs = 500;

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
// (FrameStream::writeNone: the lines go to std::cout all the same and are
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
