// The platform layer in a web page, built with Emscripten.
//
// The program runs in a Web Worker of the page (web/worker.js), which gives
// it four functions: pageSize, which tells the page the size its terminal,
// xterm.js, must have (web/page.js), the frame's rows and the prompt's line,
// wide enough for the frame and the prompt, and the frame's width, which
// the page centres; pageWrite, which sends
// bytes to that terminal; pageKey, which takes the oldest key code the page
// has sent, or -1 when none is waiting; and pageGameOver, which tells the
// page that the game has ended. The page sends a byte a key from the
// terminal's own key input, its touch buttons or swipes or, when it was
// opened with ?keys=, the script's codes, all at the start as a pipe holds
// them.
//
// The frames go to the terminal with the bytes a POSIX terminal gets: each
// drawn over the last in place from the cursor sent home, each line ending
// in erase-to-end-of-line and the frame in erase-below, between the marks of
// synchronized output, the cursor hidden; one write a line, which the
// worker gathers into one message a frame. The terminal is the frame's size
// and nothing else draws on it, so there is no hold. Every frame is written
// whole: the page's terminal is in the same browser, and takes each as it
// comes.
//
// The pause is emscripten_sleep, which hands the worker its event loop for
// the length of the pause (the program is built with ASYNCIFY), so that the
// page's keys reach it while the loop runs.
//
// A page has no shell to give the terminal back to: at the end the last
// frame stays in view with a prompt below it until a key is pressed, keys
// typed before the prompt or in its first promptDeafMs dropped; the program
// then ends, and the worker starts a new one, its game state loaded afresh.
#include "frame_stream.h"
#include "platform.h"
#include "terminal.h"

#include <algorithm>
#include <emscripten.h>
#include <iostream>

namespace {

// Shown below the last frame until a key is pressed.
constexpr char againPrompt[] = "Press any key to play again.";

// The page's terminal, its key queue, and the game's end.
EM_JS(void, PageSize, (int columns, int rows, int frameColumns),
      { Module.pageSize(columns, rows, frameColumns); });
EM_JS(void, PageWrite, (const char *text, std::size_t length),
      { Module.pageWrite(HEAPU8.slice(text, text + length)); });
EM_JS(int, PageKey, (), { return Module.pageKey(); });
EM_JS(void, PageGameOver, (), { Module.pageGameOver(); });

int waitingKey = -1; // a key taken from the page's queue and not yet read, or -1

// A piece of the frames, written to the page's terminal, which takes it all.
bool WriteFrames(const char *text, std::size_t length) {
  PageWrite(text, length);
  return true;
}

FrameStream frameStream(WriteFrames); // standard output's buffer while the game plays
std::streambuf *foundBuffer;          // standard output's buffer before that

void WriteMark(const char *mark) { WriteFrames(mark, std::strlen(mark)); }

} // namespace

void ConsoleOpen() {
  PageSize(std::max(minColumns, static_cast<int>(sizeof againPrompt - 1)), minRows, minColumns);
  frameStream.EndLinesWith(eraseLineEnd); // what the last frame left to the right goes
  foundBuffer = std::cout.rdbuf(&frameStream);
  WriteMark(cursorHide);
}

void ConsoleClose() {
  std::cout.rdbuf(foundBuffer);
  PageGameOver(); // a script's keys are done with: the page's own answer the prompt
  WriteMark(againPrompt);
  // Keys typed ahead, or still on their way from the page, do not answer
  // the prompt.
  const double heard = emscripten_get_now() + promptDeafMs;
  while (emscripten_get_now() < heard) {
    while (KeyWaiting())
      ReadKey();
    Pause(10);
  }
  while (!KeyWaiting())
    Pause(10);
  ReadKey();
}

void ConsoleBeginFrame() { frameStream.FrameBegins({syncBegin, cursorHome}); }

void ConsoleEndFrame() { frameStream.FrameEnds({eraseBelow, syncEnd}); }

bool KeyWaiting() {
  if (waitingKey < 0)
    waitingKey = PageKey();
  return waitingKey >= 0;
}

int ReadKey() {
  KeyWaiting();
  const int code = waitingKey;
  waitingKey = -1;
  return code;
}

void Pause(int milliseconds) { emscripten_sleep(static_cast<unsigned int>(milliseconds)); }
