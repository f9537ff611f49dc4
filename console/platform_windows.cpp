// The platform layer on the Windows console.
//
// Keys come from the runtime's console functions, one code per call, so a key
// that yields two codes (arrows, function keys) is read over two frames. The
// console is cleared through the console API, which every Windows console
// has; output redirected to a file or pipe gets the clear sequence instead,
// so recordings split into frames as on POSIX. Timer resolution, the cursor
// and the console's modes are given back on every way out, Ctrl-C included.
#include "platform.h"

#include <conio.h>
#include <iostream>

#include <windows.h>

#include <mmsystem.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

HANDLE input = INVALID_HANDLE_VALUE; // the console's input buffer, for its mode
HANDLE output;                       // standard output: a console, a file or a pipe
bool outIsConsole;                   // output is a console screen buffer
DWORD foundInputMode;                // the input mode as ConsoleOpen found it
bool inputModeSaved;                 // foundInputMode holds a mode to give back
DWORD foundOutputMode;               // the output mode as ConsoleOpen found it
CONSOLE_CURSOR_INFO foundCursor;     // the cursor as ConsoleOpen found it
volatile LONG cursorHidden;          // 1 while the game has the cursor hidden
HANDLE pauseTimer;                   // a high-resolution waitable timer, or null
volatile LONG periodRaised;          // 1 while the timer resolution is raised to 1 ms

// Gives the console back as found; safe to call more than once and from the
// control handler's thread.
void GiveBack() {
  if (InterlockedExchange(&cursorHidden, 0)) {
    SetConsoleCursorInfo(output, &foundCursor);
    SetConsoleMode(output, foundOutputMode);
  }
  if (inputModeSaved) {
    FlushConsoleInputBuffer(input); // keys typed but not read stay out of the shell
    SetConsoleMode(input, foundInputMode);
  }
  if (InterlockedExchange(&periodRaised, 0))
    timeEndPeriod(1);
}

// Runs on its own thread for Ctrl-C, Ctrl-Break and closing the window.
BOOL WINAPI OnControl(DWORD) {
  GiveBack();
  return FALSE; // the default handler then ends the process
}

} // namespace

void ConsoleOpen() {
  output = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO screen;
  outIsConsole = output != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(output, &screen);
  input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
  inputModeSaved = input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &foundInputMode);
  SetConsoleCtrlHandler(OnControl, TRUE);

  if (outIsConsole && GetConsoleMode(output, &foundOutputMode) &&
      GetConsoleCursorInfo(output, &foundCursor)) {
    CONSOLE_CURSOR_INFO hidden = foundCursor;
    hidden.bVisible = FALSE;
    if (SetConsoleCursorInfo(output, &hidden))
      cursorHidden = 1;
  }

  // Sleep alone lasts a whole scheduler tick (often 15.6 ms). A
  // high-resolution timer keeps to the asked time; where the system has
  // none, a 1 ms timer resolution does.
  pauseTimer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                      TIMER_ALL_ACCESS);
  if (pauseTimer == nullptr && timeBeginPeriod(1) == TIMERR_NOERROR)
    periodRaised = 1;
}

void ConsoleClose() {
  GiveBack();
  SetConsoleCtrlHandler(OnControl, FALSE);
  if (pauseTimer != nullptr)
    CloseHandle(pauseTimer);
  if (input != INVALID_HANDLE_VALUE)
    CloseHandle(input);
}

void ConsoleBeginFrame() {
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (!outIsConsole || !GetConsoleScreenBufferInfo(output, &screen)) {
    std::cout << clearSequence;
    return;
  }
  const DWORD cells = static_cast<DWORD>(screen.dwSize.X) * static_cast<DWORD>(screen.dwSize.Y);
  const COORD home = {0, 0};
  DWORD done;
  FillConsoleOutputCharacterA(output, ' ', cells, home, &done);
  FillConsoleOutputAttribute(output, screen.wAttributes, cells, home, &done);
  SetConsoleCursorPosition(output, home);
}

void ConsoleEndFrame() {}

bool KeyWaiting() { return _kbhit() != 0; }

int ReadKey() { return _getch(); }

void Pause(int milliseconds) {
  if (pauseTimer != nullptr) {
    LARGE_INTEGER due;
    due.QuadPart = -10000LL * milliseconds; // relative, in units of 100 ns
    if (SetWaitableTimer(pauseTimer, &due, 0, nullptr, nullptr, FALSE) &&
        WaitForSingleObject(pauseTimer, INFINITE) == WAIT_OBJECT_0)
      return;
  }
  Sleep(static_cast<DWORD>(milliseconds));
}
