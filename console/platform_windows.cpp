// The platform layer on the Windows console.
//
// Keys come from the runtime's console functions, one code per call, so a key
// that yields two codes (arrows, function keys) is read over two frames. When
// standard input is not a console, keys come from it a byte a frame, as on
// POSIX: an empty pipe is no key this frame, and its end no more keys.
//
// On a console the game draws on a screen buffer of its own, the size of the
// console window, which it makes the active one and standard output's: the
// player's buffer, with all its lines, is left as it was. Each frame is
// written over the last from the buffer's top-left corner, so that the
// console never paints a blank buffer between two frames; the buffer is
// blanked only after it held something else (a resize, the hold's notice).
// On every way out, Ctrl-C included, the player's buffer comes back and the
// last frame drawn whole is written once below its text. Output redirected to
// a file or pipe gets the clear sequence instead, so recordings split into
// frames as on POSIX. Every frame is written whole: the console takes it into
// its buffer at once, within the game's own process, and cannot fall behind
// as a terminal can, so no frame is left out. Timer resolution and the
// console's input mode are given back on every way out. A write of the
// frames that fails (no space, a closed handle, a pipe whose reader has
// gone, a console lost) ends the game at the frame's end: everything given
// back, a line on standard error saying why, exit status 1.
//
// The game's buffer follows the window's size while it plays; a window made
// too small for a frame holds the game until it is big enough again. A
// window of the game's own (opened for it alone, as a double-click does)
// closes as the program ends, so every end but a forced one keeps it open
// with the last frame in view until a key is pressed.
#include "frame_stream.h"
#include "platform.h"
#include "terminal.h"

#include <algorithm>
#include <cerrno>
#include <conio.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <iostream>

#include <windows.h>

#include <mmsystem.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

// Where keys come from.
enum KeySource {
  keysFromConsole, // standard input is the console: keys through the runtime
  keysFromPipe,    // a pipe that can be looked into: a frame with none waiting has no key
  keysFromFile,    // a file, or a pipe that cannot be looked into: each frame reads its byte
  keysEnded,       // the end of keys not from the console, or a read error
};

HANDLE input = INVALID_HANDLE_VALUE; // the console's input buffer, for its mode
DWORD foundInputMode;                // the input mode as ConsoleOpen found it
bool inputModeSaved;                 // foundInputMode holds a mode to give back
HANDLE foundOutput;                  // standard output's handle as found
HANDLE playerScreen =
    INVALID_HANDLE_VALUE;                 // the player's screen buffer, while the game has its own
HANDLE gameScreen = INVALID_HANDLE_VALUE; // the game's own screen buffer, if output is a console
int gameFd = -1;                          // the runtime's descriptor of gameScreen
int foundStdoutFd = -1;                   // descriptor 1 as found, to point it back
bool screenTaken;                         // the game's buffer is the active one
HANDLE pauseTimer;                        // a high-resolution waitable timer, or null
volatile LONG periodRaised;               // 1 while the timer resolution is raised to 1 ms
SRWLOCK screenLock = SRWLOCK_INIT;    // held to switch buffers, and to keep or write the kept frame
int writeError;                       // errno of the first failed write of the frames, or 0
bool ownWindow;                       // the game is its console's only process
HANDLE keysIn = INVALID_HANDLE_VALUE; // standard input, read when keys are not the console's
KeySource keySource = keysFromFile;   // where keys come from now
bool blankFirst = true;               // the game's buffer may hold more than the last frame

// Shown below the last frame in a window of the game's own.
constexpr char closePrompt[] = "Press any key to close this window.";

// A piece of the frames, through the runtime's standard output (the game's
// buffer, or where output was redirected). A failure is kept in writeError.
bool WriteFrames(const char *text, std::size_t length) {
  errno = 0;
  SetLastError(ERROR_SUCCESS);
  if (std::fwrite(text, 1, length, stdout) == length && std::fflush(stdout) == 0)
    return true;
  // The runtime reports a pipe whose reader has gone as EINVAL.
  const DWORD cause = GetLastError();
  const bool pipeGone =
      cause == ERROR_NO_DATA || cause == ERROR_BROKEN_PIPE || cause == ERROR_PIPE_NOT_CONNECTED;
  if (writeError == 0)
    writeError = pipeGone ? EPIPE : errno != 0 ? errno : EIO;
  return false;
}

FrameStream frameStream(WriteFrames); // standard output's buffer while the game plays
std::streambuf *foundBuffer;          // standard output's buffer before that

// Gives the console back as found, with the last frame drawn whole written
// below the player's text; safe to call more than once and from the control
// handler's thread, as it uses console calls only, not the runtime.
void GiveBack() {
  AcquireSRWLockExclusive(&screenLock);
  if (screenTaken) {
    SetConsoleActiveScreenBuffer(playerScreen);
    SetStdHandle(STD_OUTPUT_HANDLE, foundOutput);
    DWORD written;
    WriteFile(playerScreen, frameStream.Kept(), static_cast<DWORD>(frameStream.KeptLength()),
              &written, nullptr);
    screenTaken = false;
  }
  ReleaseSRWLockExclusive(&screenLock);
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

// Points descriptor 1, and standard output's handle with it, back where it
// was, and closes what TakeScreen opened; for the main thread only, after
// GiveBack.
void CloseScreen() {
  if (foundStdoutFd >= 0) {
    _dup2(foundStdoutFd, 1);
    _close(foundStdoutFd);
  }
  if (gameFd >= 0)
    _close(gameFd); // closes gameScreen with it
  else if (gameScreen != INVALID_HANDLE_VALUE)
    CloseHandle(gameScreen);
  if (playerScreen != INVALID_HANDLE_VALUE)
    CloseHandle(playerScreen);
  gameScreen = playerScreen = INVALID_HANDLE_VALUE;
  gameFd = foundStdoutFd = -1;
}

// Makes a screen buffer of the given size, with the cursor hidden, the active
// one and standard output's; false, with nothing changed, if it cannot.
bool TakeScreen(COORD size) {
  // A handle to the player's buffer opened now can make it active again
  // later, where the handle standard output came with may not.
  playerScreen =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  gameScreen =
      CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  std::fflush(stdout);
  if (playerScreen != INVALID_HANDLE_VALUE && gameScreen != INVALID_HANDLE_VALUE)
    gameFd = _open_osfhandle(reinterpret_cast<intptr_t>(gameScreen), _O_TEXT);
  if (gameFd >= 0)
    foundStdoutFd = _dup(1);
  // Pointing descriptor 1 elsewhere closes the handle it had; its duplicate
  // is the one to give back to standard output.
  if (foundStdoutFd >= 0)
    foundOutput = reinterpret_cast<HANDLE>(_get_osfhandle(foundStdoutFd));
  AcquireSRWLockExclusive(&screenLock); // a Ctrl-C now waits for the switch, then undoes it
  screenTaken =
      foundStdoutFd >= 0 && _dup2(gameFd, 1) == 0 && SetConsoleActiveScreenBuffer(gameScreen);
  ReleaseSRWLockExclusive(&screenLock);
  if (!screenTaken) {
    CloseScreen();
    return false;
  }
  // Smaller than its window, a buffer cannot be; the window's size is the
  // size of the new buffer's window, so this normally holds.
  SetConsoleScreenBufferSize(gameScreen, size);
  // A line as wide as the window then ends with the cursor on its last cell,
  // not on the next line, where its newline would leave a blank line.
  SetConsoleMode(gameScreen, ENABLE_PROCESSED_OUTPUT);
  CONSOLE_CURSOR_INFO cursor;
  if (GetConsoleCursorInfo(gameScreen, &cursor)) {
    cursor.bVisible = FALSE;
    SetConsoleCursorInfo(gameScreen, &cursor);
  }
  return true;
}

// Gives back all that ConsoleOpen took; ConsoleClose without the prompt of
// a window of the game's own.
void Release() {
  GiveBack();
  SetConsoleCtrlHandler(OnControl, FALSE);
  std::cout.rdbuf(foundBuffer);
  if (gameScreen != INVALID_HANDLE_VALUE)
    CloseScreen();
  if (pauseTimer != nullptr)
    CloseHandle(pauseTimer);
  if (input != INVALID_HANDLE_VALUE)
    CloseHandle(input);
}

// In a window of the game's own, shows closePrompt on the next line and waits
// for a key typed after its first promptDeafMs: keys typed before are
// dropped.
void KeepWindowOpen() {
  if (!ownWindow)
    return;
  std::fflush(stdout);
  std::fflush(stderr);
  HANDLE screen =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE keyboard =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (screen == INVALID_HANDLE_VALUE || keyboard == INVALID_HANDLE_VALUE) {
    if (screen != INVALID_HANDLE_VALUE)
      CloseHandle(screen);
    if (keyboard != INVALID_HANDLE_VALUE)
      CloseHandle(keyboard);
    return;
  }
  DWORD written;
  WriteFile(screen, closePrompt, sizeof closePrompt - 1, &written, nullptr);
  // Returns once the console has taken the prompt, which a console busy
  // redrawing may take a while to do: the half second counts from there.
  // Under Wine, taking this read out fails no test: its console seems to
  // have taken a write by the time WriteFile returns, so no test there can
  // tell. It is kept for the Windows console host, which may not have.
  CONSOLE_SCREEN_BUFFER_INFO shown;
  GetConsoleScreenBufferInfo(screen, &shown);
  Sleep(promptDeafMs);
  FlushConsoleInputBuffer(keyboard);
  _getch();
  WriteFile(screen, "\r\n", 2, &written, nullptr);
  CloseHandle(keyboard);
  CloseHandle(screen);
}

// The frames could not be written: gives back what was taken, says why on
// standard error and exits with status 1.
void WriteFailed() {
  Release();
  std::fprintf(stderr, "wraptail: cannot write the game's output: %s\n", std::strerror(writeError));
  KeepWindowOpen();
  std::exit(1);
}

// The size of a screen buffer's window, in columns and rows.
COORD WindowSize(const CONSOLE_SCREEN_BUFFER_INFO &screen) {
  return {static_cast<SHORT>(screen.srWindow.Right - screen.srWindow.Left + 1),
          static_cast<SHORT>(screen.srWindow.Bottom - screen.srWindow.Top + 1)};
}

// Makes the game's buffer its window's size, so that it has no scroll bars
// and a clear fills the window; the window's size as it is now.
COORD FollowWindow(CONSOLE_SCREEN_BUFFER_INFO &screen) {
  const COORD window = WindowSize(screen);
  if ((screen.dwSize.X != window.X || screen.dwSize.Y != window.Y) &&
      SetConsoleScreenBufferSize(gameScreen, window)) {
    GetConsoleScreenBufferInfo(gameScreen, &screen);
    blankFirst = true; // what stood beyond the old size may show now
  }
  return window;
}

// Blanks the game's buffer and puts its cursor at the top-left corner.
void Blank(const CONSOLE_SCREEN_BUFFER_INFO &screen) {
  const DWORD cells = static_cast<DWORD>(screen.dwSize.X) * static_cast<DWORD>(screen.dwSize.Y);
  const COORD home = {0, 0};
  DWORD done;
  FillConsoleOutputCharacterA(gameScreen, ' ', cells, home, &done);
  FillConsoleOutputAttribute(gameScreen, screen.wAttributes, cells, home, &done);
  SetConsoleCursorPosition(gameScreen, home);
}

// Holds the game while the window of the game's buffer, as screen has it, is
// too small for a frame; see ConsoleBeginFrame. Leaves screen as the buffer
// is when it returns. Keys are read only from the console: a script's keys
// wait for the game to go on.
void HoldWhileTooSmall(CONSOLE_SCREEN_BUFFER_INFO &screen) {
  COORD shown = {0, 0};
  for (COORD window = WindowSize(screen); window.X < minColumns || window.Y < minRows;
       window = FollowWindow(screen)) {
    if (window.X != shown.X || window.Y != shown.Y) {
      Blank(screen);
      blankFirst = true;
      char notice[sizeof holdNotice + 32];
      const std::size_t length = HoldNoticeText(notice, window.X, window.Y);
      WriteFrames(notice, length);
      if (writeError != 0)
        WriteFailed();
      shown = window;
    }
    Pause(10);
    if (keySource == keysFromConsole && _kbhit() && _getch() == 'x') {
      ConsoleClose(); // as x ends the game in play
      std::exit(0);
    }
    if (!GetConsoleScreenBufferInfo(gameScreen, &screen))
      return;
  }
}

} // namespace

void ConsoleOpen() {
  DWORD processes[2];
  ownWindow = GetConsoleProcessList(processes, 2) == 1;
  foundOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  const bool outIsConsole =
      foundOutput != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(foundOutput, &screen);
  const COORD window = WindowSize(screen);
  if (outIsConsole && (window.X < minColumns || window.Y < minRows)) {
    std::fprintf(stderr,
                 "wraptail: a console window of %dx%d is too small; the game needs %dx%d "
                 "(columns x rows)\n",
                 window.X, window.Y, minColumns, minRows);
    KeepWindowOpen();
    std::exit(1);
  }
  keysIn = GetStdHandle(STD_INPUT_HANDLE);
  DWORD keysMode;
  if (keysIn == nullptr || keysIn == INVALID_HANDLE_VALUE)
    keySource = keysEnded;
  else if (GetConsoleMode(keysIn, &keysMode))
    keySource = keysFromConsole;
  else if (GetFileType(keysIn) == FILE_TYPE_PIPE)
    keySource = keysFromPipe;
  else
    keySource = keysFromFile;
  input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
  inputModeSaved = input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &foundInputMode);
  SetConsoleCtrlHandler(OnControl, TRUE);
  if (outIsConsole)
    TakeScreen(window);
  foundBuffer = std::cout.rdbuf(&frameStream);

  // Sleep alone lasts a whole scheduler tick (often 15.6 ms). A
  // high-resolution timer keeps to the asked time; where the system has
  // none, a 1 ms timer resolution does.
  pauseTimer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                      TIMER_ALL_ACCESS);
  if (pauseTimer == nullptr && timeBeginPeriod(1) == TIMERR_NOERROR)
    periodRaised = 1;
}

void ConsoleClose() {
  Release();
  KeepWindowOpen();
}

void ConsoleBeginFrame() {
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (gameScreen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(gameScreen, &screen)) {
    frameStream.FrameBegins({clearSequence});
    return;
  }
  FollowWindow(screen);
  HoldWhileTooSmall(screen);
  // The frame is drawn over the last one, which is the same size or smaller
  // (the score only grows), so the console never has a blank buffer to show.
  // Only a buffer that held something else is blanked first: the game's
  // buffer is the window's size, so that is a window's worth of cells
  // however tall the player's buffer is.
  if (blankFirst)
    Blank(screen);
  else
    SetConsoleCursorPosition(gameScreen, COORD{0, 0});
  blankFirst = false;
  frameStream.FrameBegins({});
}

void ConsoleEndFrame() {
  AcquireSRWLockExclusive(&screenLock);
  frameStream.FrameEnds({});
  ReleaseSRWLockExclusive(&screenLock);
  if (writeError != 0)
    WriteFailed();
}

bool KeyWaiting() {
  if (keySource == keysFromConsole)
    return _kbhit() != 0;
  if (keySource == keysFromPipe) {
    DWORD waiting = 0;
    if (PeekNamedPipe(keysIn, nullptr, 0, nullptr, &waiting, nullptr))
      return waiting > 0;
    if (GetLastError() == ERROR_BROKEN_PIPE) {
      keySource = keysEnded; // the writer has gone and nothing is left
      return false;
    }
    // A pipe that cannot be looked into (Wine's, from a Unix shell) is read
    // as a file is: each frame waits for its byte.
    keySource = keysFromFile;
  }
  return keySource == keysFromFile; // a file's read finds a byte or its end
}

int ReadKey() {
  if (keySource == keysFromConsole)
    return _getch();
  unsigned char code;
  DWORD read = 0;
  if (keySource != keysEnded && ReadFile(keysIn, &code, 1, &read, nullptr) && read == 1)
    return code;
  keySource = keysEnded;
  return -1;
}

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
