// A player's session in a Windows console, for windows_console_test.sh:
// prints 50 numbered lines, runs the game in the same console until it ends
// (by keys typed into the window, or by a Ctrl-C this program sends), then
// writes to a file the game's exit code, the console buffer's height and
// every line of the buffer down to the cursor.
//   console_session GAME DUMP [ctrl-c]
#include <cstdio>
#include <string>

#include <windows.h>

namespace {

// Survives the Ctrl-C sent to the whole console; not inherited by the game.
BOOL WINAPI Survive(DWORD) { return TRUE; }

// The console's active screen buffer: the player's, or the game's while it
// draws.
HANDLE ActiveScreen() {
  return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

// The height of the active screen buffer, or 0; with frameShown, whether its
// row 19 holds a frame's score line.
SHORT ActiveRows(bool *frameShown = nullptr) {
  HANDLE screen = ActiveScreen();
  CONSOLE_SCREEN_BUFFER_INFO info;
  const bool known = screen != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(screen, &info);
  if (frameShown != nullptr) {
    char score[6] = {};
    DWORD read = 0;
    *frameShown = known &&
                  ReadConsoleOutputCharacterA(screen, score, sizeof score, COORD{0, 19}, &read) &&
                  read == sizeof score && std::string(score, sizeof score) == "Score:";
  }
  if (screen != INVALID_HANDLE_VALUE)
    CloseHandle(screen);
  return known ? info.dwSize.Y : 0;
}

// True once the game draws on its own buffer and a whole frame is on it.
bool GameFrameShown(SHORT playerRows) {
  bool shown = false;
  return ActiveRows(&shown) != playerRows && shown;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: console_session GAME DUMP [ctrl-c]\n");
    return 2;
  }
  const bool ctrlC = argc > 3 && std::string(argv[3]) == "ctrl-c";
  for (int i = 1; i <= 50; i++)
    std::printf("%d\n", i);
  std::fflush(stdout);

  const SHORT playerRows = ActiveRows();
  std::string command = std::string("\"") + argv[1] + "\"";
  STARTUPINFOA start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION game{};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                      &game))
    return 3;
  SetConsoleCtrlHandler(Survive, TRUE);
  if (ctrlC) {
    // Once the game shows a whole frame on its own buffer (a slow machine
    // may take seconds to start it), a few more frames, then Ctrl-C.
    for (int i = 0; i < 600 && !GameFrameShown(playerRows); i++)
      Sleep(50);
    Sleep(200);
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  }
  DWORD code = 259;
  if (WaitForSingleObject(game.hProcess, 60000) == WAIT_OBJECT_0)
    GetExitCodeProcess(game.hProcess, &code);
  Sleep(200); // the game's last writes reach the buffer

  HANDLE screen = ActiveScreen();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info))
    return 4;
  // Written aside and then renamed, so that the dump appears whole.
  const std::string aside = std::string(argv[2]) + ".new";
  FILE *dump = std::fopen(aside.c_str(), "wb");
  if (dump == nullptr)
    return 5;
  std::fprintf(dump, "exit %lu\nrows %d\n", code, info.dwSize.Y);
  std::string line(static_cast<std::size_t>(info.dwSize.X), ' ');
  for (SHORT row = 0; row <= info.dwCursorPosition.Y; row++) {
    DWORD read = 0;
    ReadConsoleOutputCharacterA(screen, &line[0], static_cast<DWORD>(line.size()), COORD{0, row},
                                &read);
    const std::size_t end = line.find_last_not_of(' ', read ? read - 1 : 0);
    std::fprintf(dump, "%s\n", end == std::string::npos ? "" : line.substr(0, end + 1).c_str());
  }
  std::fclose(dump);
  return MoveFileExA(aside.c_str(), argv[2], MOVEFILE_REPLACE_EXISTING) ? 0 : 6;
}
