// Runs the game in a console window of its own with its keys not from the
// console, for windows_console_test.sh and key_script_test.sh.
//   pipe_session GAME OUT pipe KEYS [AFTER [STOP]]
//   pipe_session GAME OUT file KEYS [AFTER [STOP]]
//     standard output to the file OUT; standard input a Windows pipe, which
//     gets KEYS once OUT holds AFTER frames (at once if 0) and then its end,
//     or the file named KEYS. With STOP, the game is ended once OUT holds
//     STOP frames. The game shares a console made for the two of them, so
//     that it has a keyboard, and one that is not its own.
//   pipe_session GAME DUMP own|cmd KEYS [GAP]
//     standard input a pipe holding KEYS, output to the console of its own
//     (own), or of a cmd that starts the game (cmd). own gives the game
//     KEYS but the last, looks at the console once the game has read them,
//     gives it the last key (with GAP "before", a key typed into the
//     console first), waits for the game's prompt on the console and types
//     a key into it GAP ms after it showed (0 by default); if the game
//     still runs 1500 ms after that key, it types a second. It writes to
//     DUMP the exit code, whether the game still ran when the prompt
//     showed, the console's lines down to the cursor (as the prompt showed
//     with no GAP given; with one, before the second key, none if there was
//     none), a line that says so if the prompt was seen more than 100 ms
//     after it may have shown, and which key closed the window ("closed by
//     the first key" or "closed by the second key"). cmd types nothing and
//     waits for the game to end by itself. With KEYS empty, standard error
//     goes to the file DUMP.err, and own attaches once the game has written
//     to it: a game that reads no key refuses to start.
// Exits with the game's exit code, or 259 (3 to a POSIX shell) if it did not
// end in two minutes, or 100 and more where this program itself failed.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <windows.h>

#include "wait_until.h"

namespace {

// How many frames (score lines) the file holds now.
int FramesIn(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  int frames = 0;
  for (std::size_t at = text.str().find("Score:"); at != std::string::npos;
       at = text.str().find("Score:", at + 1))
    frames++;
  return frames;
}

// The lines of the console's active buffer down to the cursor, or with
// cursorLine the cursor's line alone (one read, quick to look at often),
// each without its trailing blanks.
std::string ConsoleLines(bool cursorLine = false) {
  HANDLE screen =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info;
  std::string lines;
  if (screen == INVALID_HANDLE_VALUE)
    return lines;
  if (!GetConsoleScreenBufferInfo(screen, &info)) {
    CloseHandle(screen);
    return lines;
  }
  std::string line(static_cast<std::size_t>(info.dwSize.X), ' ');
  for (SHORT row = cursorLine ? info.dwCursorPosition.Y : 0; row <= info.dwCursorPosition.Y;
       row++) {
    DWORD read = 0;
    ReadConsoleOutputCharacterA(screen, &line[0], static_cast<DWORD>(line.size()), COORD{0, row},
                                &read);
    lines += line.substr(0, line.find_last_not_of(' ', read ? read - 1 : 0) + 1) + "\n";
  }
  CloseHandle(screen);
  return lines;
}

// Types one key (a space) into the console's input buffer.
bool TypeKey() {
  INPUT_RECORD key[2] = {};
  for (int i = 0; i < 2; i++) {
    key[i].EventType = KEY_EVENT;
    key[i].Event.KeyEvent.bKeyDown = i == 0;
    key[i].Event.KeyEvent.wRepeatCount = 1;
    key[i].Event.KeyEvent.wVirtualKeyCode = VK_SPACE;
    key[i].Event.KeyEvent.uChar.AsciiChar = ' ';
  }
  HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD written = 0;
  const bool typed = input != INVALID_HANDLE_VALUE && WriteConsoleInputA(input, key, 2, &written);
  if (input != INVALID_HANDLE_VALUE)
    CloseHandle(input);
  return typed && written == 2;
}

// Waits up to two minutes for the prompt, looked for every few
// milliseconds, so that keys are timed from its showing; how long before it
// was seen it may have shown (from the start of the last look that did not
// see it), or -1 if it did not show.
template <typename F> long PromptShows(F prompted) {
  const DWORD start = GetTickCount();
  for (DWORD looked = start; GetTickCount() - start < 120000; Sleep(25)) {
    const DWORD now = GetTickCount();
    if (prompted())
      return static_cast<long>(GetTickCount() - looked);
    looked = now;
  }
  return -1;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: pipe_session GAME OUT pipe|file|own|cmd KEYS [AFTER [STOP]]\n");
    return 100;
  }
  const std::string out = argv[2], mode = argv[3], keys = argv[4];
  const bool console = mode == "own" || mode == "cmd";
  const bool gapGiven = console && argc > 5;
  const bool typeBefore = gapGiven && std::string(argv[5]) == "before";
  const int gap = console && argc > 5 && !typeBefore ? std::atoi(argv[5]) : 0;
  const int after = !console && argc > 5 ? std::atoi(argv[5]) : 0,
            stop = !console && argc > 6 ? std::atoi(argv[6]) : 0;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE reader = INVALID_HANDLE_VALUE, writer = INVALID_HANDLE_VALUE;
  if (mode == "file") {
    reader = CreateFileA(keys.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (reader == INVALID_HANDLE_VALUE)
      return 103;
  } else if (!CreatePipe(&reader, &writer, &inherit, 0) ||
             !SetHandleInformation(writer, HANDLE_FLAG_INHERIT, 0)) {
    return 103;
  }
  DWORD written;
  // own keeps the last key back until it looks at the console.
  const std::string first = mode == "own" && !keys.empty() ? keys.substr(0, keys.size() - 1) : keys;
  const auto feed = [&] {
    if (writer == INVALID_HANDLE_VALUE)
      return;
    if (!first.empty())
      WriteFile(writer, first.data(), static_cast<DWORD>(first.size()), &written, nullptr);
    if (!console) { // the pipe's end; a console's game reads every key first
      CloseHandle(writer);
      writer = INVALID_HANDLE_VALUE;
    }
  };
  if (after == 0)
    feed();

  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = reader;
  HANDLE outFile = INVALID_HANDLE_VALUE;
  if (!console) {
    outFile = CreateFileA(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    FreeConsole(); // none, or the one this program was started in
    if (outFile == INVALID_HANDLE_VALUE || !AllocConsole())
      return 104;
    start.hStdOutput = start.hStdError = outFile;
  } else {
    // Null: the game gets the new console's own.
    start.hStdOutput = start.hStdError = nullptr;
  }
  const std::string errors = out + ".err";
  if (console && keys.empty()) {
    start.hStdError = CreateFileA(errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (start.hStdError == INVALID_HANDLE_VALUE)
      return 104;
  }
  std::string command = (mode == "cmd" ? "cmd /c \"" : "\"") + std::string(argv[1]) + "\"";
  PROCESS_INFORMATION game{};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE,
                      console ? CREATE_NEW_CONSOLE : 0, nullptr, nullptr, &start, &game))
    return 105;

  if (after > 0 && WaitUntil([&] { return FramesIn(out) >= after; }))
    feed();
  if (stop > 0 && WaitUntil([&] { return FramesIn(out) >= stop; }))
    TerminateProcess(game.hProcess, 0);
  if (console) {
    // Every key given read, or a line on standard error, means the game has
    // looked at its console, so attaching to it now does not change what
    // the game found.
    WaitUntil([&] {
      if (keys.empty()) {
        std::ifstream said(errors, std::ios::binary | std::ios::ate);
        return said && said.tellg() > 0;
      }
      DWORD left = 1;
      return PeekNamedPipe(reader, nullptr, 0, nullptr, &left, nullptr) && left == 0;
    });
  }

  std::string shown;
  if (mode == "own") {
    FreeConsole();
    const auto prompted = [] { // the prompt is the cursor's line
      return ConsoleLines(true).find("Press any key to close this window.") != std::string::npos;
    };
    if (WaitUntil([&] { return AttachConsole(game.dwProcessId) != 0; })) {
      prompted(); // the first look, which may be slow, before the game can end
      if (typeBefore)
        TypeKey();
      if (keys.size() > first.size())
        WriteFile(writer, keys.data() + first.size(), 1, &written, nullptr);
      if (const long late = PromptShows(prompted); late >= 0) {
        const DWORD showed = GetTickCount();
        const bool running = WaitForSingleObject(game.hProcess, 0) == WAIT_TIMEOUT;
        // Read now with no GAP given; with one, only once the first key is
        // typed on time, and only if the window stayed.
        const std::string lines = gapGiven ? "" : ConsoleLines();
        if (!typeBefore) {
          const DWORD since = GetTickCount() - showed;
          Sleep(since < static_cast<DWORD>(gap) ? static_cast<DWORD>(gap) - since : 0);
          TypeKey();
        }
        // A key taken ends the game, which takes a while under Wine: waited
        // for 1500 ms after the key.
        const bool stayed = WaitForSingleObject(game.hProcess, 1500) == WAIT_TIMEOUT;
        shown = (running ? "waiting\n" : "ended\n") + (!gapGiven ? lines
                                                       : stayed  ? ConsoleLines()
                                                                 : "");
        if (late > 100) // too late to time a key from it
          shown += "the prompt was seen up to " + std::to_string(late) + " ms after it showed\n";
        if (stayed) {
          TypeKey();
          shown += "closed by the second key\n";
        } else {
          shown += "closed by the first key\n";
        }
      }
    }
  }
  if (writer != INVALID_HANDLE_VALUE)
    CloseHandle(writer);
  CloseHandle(reader);
  DWORD code = 259;
  if (WaitForSingleObject(game.hProcess, 120000) == WAIT_OBJECT_0)
    GetExitCodeProcess(game.hProcess, &code);
  if (outFile != INVALID_HANDLE_VALUE)
    CloseHandle(outFile);
  if (mode == "own") {
    std::ofstream dump(out, std::ios::binary);
    dump << "exit " << code << "\n" << shown;
    if (!dump)
      return 106;
  }
  return static_cast<int>(code);
}
