// A player's session in a Windows console, for windows_console_test.sh:
// prints 50 numbered lines, runs the game in the same console until it ends,
// then writes to a file the game's exit code, the console buffer's height and
// every line of the buffer down to the cursor.
//   console_session GAME DUMP [OPTION...]
// Options:
//   keys=CODES  put CODES in the console's input buffer, each as a key
//               pressed and released, before the game starts, so that it
//               takes one a frame from its first; {up} is the Up arrow key
//   out=FILE    the game's standard output to FILE instead of the console
//   shown=FILE  create FILE once the game shows a whole frame on its own
//               buffer, for keys to be typed from outside
//   ctrl-c      send Ctrl-C once the game shows a whole frame
//   unread=FILE write to FILE how many input events the game left unread
//   hold=FILE   once the game shows a whole frame, make its window 30x12,
//               type w, then make it 120x30 again and type x once a frame
//               shows; FILE gets a line for each step seen: the notice and
//               the buffer of the window's size (then the notice's lines as
//               the buffer shows them), the w read and the notice still
//               alone, a frame again
//   hold-x      the same, but type x while the window is small
//   hold-size=CxR  make the window C columns by R rows for hold, not 30x12
//   watch=FILE  once the game shows a whole frame, read its buffer 2000
//               times as fast as the console answers, then type x; FILE
//               gets how many reads showed no whole frame alone
//   follow=FILE once the game shows a whole frame, write text below it,
//               make its window 60x25, then 120x30 again, then type x; FILE
//               gets a line for each size at which the buffer was seen to be
//               the window's, with a whole frame alone on it
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

#include "wait_until.h"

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

// Waits, up to two minutes, until the game draws on its own buffer and a
// whole frame is on it.
bool WaitForGameFrame(SHORT playerRows) {
  return WaitUntil([&] {
    bool shown = false;
    return ActiveRows(&shown) != playerRows && shown;
  });
}

// One key pressed and released, as the keyboard puts it in the input buffer.
void AddKey(std::vector<INPUT_RECORD> &events, char code, WORD virtualKey, WORD scanCode,
            DWORD state) {
  for (BOOL down : {TRUE, FALSE}) {
    INPUT_RECORD event{};
    event.EventType = KEY_EVENT;
    event.Event.KeyEvent.bKeyDown = down;
    event.Event.KeyEvent.wRepeatCount = 1;
    event.Event.KeyEvent.wVirtualKeyCode = virtualKey;
    event.Event.KeyEvent.wVirtualScanCode = scanCode;
    event.Event.KeyEvent.uChar.AsciiChar = code;
    event.Event.KeyEvent.dwControlKeyState = state;
    events.push_back(event);
  }
}

// The active buffer's size, and its row 0 without trailing blanks.
COORD ActiveSize(std::string *top = nullptr) {
  HANDLE screen = ActiveScreen();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(screen, &info);
  if (top != nullptr) {
    std::string row(static_cast<std::size_t>(info.dwSize.X), ' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterA(screen, &row[0], static_cast<DWORD>(row.size()), COORD{0, 0},
                                &read);
    *top = row.substr(0, row.find_last_not_of(' ') + 1);
  }
  CloseHandle(screen);
  return info.dwSize;
}

// The active buffer's rows from one read of it, so that they are all of one
// moment, each without its trailing blanks; with size, the buffer's size.
std::vector<std::string> Rows(COORD *size = nullptr) {
  HANDLE screen = ActiveScreen();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(screen, &info);
  const std::size_t columns = static_cast<std::size_t>(info.dwSize.X);
  std::string cells(columns * static_cast<std::size_t>(info.dwSize.Y), ' ');
  DWORD read = 0;
  const bool got = ReadConsoleOutputCharacterA(screen, &cells[0], static_cast<DWORD>(cells.size()),
                                               COORD{0, 0}, &read) &&
                   read == cells.size();
  CloseHandle(screen);
  if (size != nullptr)
    *size = info.dwSize;
  std::vector<std::string> rows;
  for (std::size_t at = 0; got && at < cells.size(); at += columns) {
    const std::string line = cells.substr(at, columns);
    rows.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
  }
  return rows;
}

// True when one read of the active buffer shows a whole frame at its top and
// nothing else: a wall, 17 board rows of 20 cells between walls, a wall, the
// score line, and blanks everywhere else. With size, the buffer's size.
bool FrameAlone(COORD *size = nullptr) {
  const std::vector<std::string> rows = Rows(size);
  if (rows.size() < 20)
    return false;
  const std::string wall(22, '#');
  for (std::size_t row = 0; row < rows.size(); row++) {
    const std::string &text = rows[row];
    bool fits;
    if (row == 0 || row == 18)
      fits = text == wall;
    else if (row < 18)
      fits = text.size() == 22 && text.front() == '#' && text.back() == '#' &&
             text.find_first_not_of(" oOF", 1) == 21;
    else if (row == 19)
      fits = text.rfind("Score:", 0) == 0 && text.size() > 6 &&
             text.find_first_not_of("0123456789", 6) == std::string::npos;
    else
      fits = text.empty();
    if (!fits)
      return false;
  }
  return true;
}

// Resizes the active buffer's window as a player would, the buffer first
// where it must grow; again while the game, which makes its buffer the
// window's size, shrinks it in between. False if it did not take in two
// minutes.
bool ResizeWindow(SHORT columns, SHORT rows) {
  for (int i = 0; i < 2400; i++) {
    HANDLE screen = ActiveScreen();
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(screen, &info);
    const SMALL_RECT window = {0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
    if (info.dwSize.X < columns || info.dwSize.Y < rows)
      SetConsoleScreenBufferSize(
          screen, COORD{std::max(columns, info.dwSize.X), std::max(rows, info.dwSize.Y)});
    const bool done = SetConsoleWindowInfo(screen, TRUE, &window) &&
                      GetConsoleScreenBufferInfo(screen, &info) &&
                      info.srWindow.Right - info.srWindow.Left + 1 == columns &&
                      info.srWindow.Bottom - info.srWindow.Top + 1 == rows;
    CloseHandle(screen);
    if (done)
      return true;
    Sleep(50);
  }
  return false;
}

// Input events waiting in the console's input buffer.
DWORD Unread() {
  DWORD events = 0;
  GetNumberOfConsoleInputEvents(GetStdHandle(STD_INPUT_HANDLE), &events);
  return events;
}

// Key presses waiting in the console's input buffer: the runtime leaves the
// releases of keys it has read.
DWORD PressesUnread() {
  INPUT_RECORD events[64];
  DWORD read = 0, presses = 0;
  PeekConsoleInputA(GetStdHandle(STD_INPUT_HANDLE), events, 64, &read);
  for (DWORD i = 0; i < read; i++)
    presses += events[i].EventType == KEY_EVENT && events[i].Event.KeyEvent.bKeyDown;
  return presses;
}

bool PutKeys(const std::string &codes);

// The active buffer's rows down to the last that is not blank.
std::vector<std::string> Text() {
  std::vector<std::string> rows = Rows();
  while (!rows.empty() && rows.back().empty())
    rows.pop_back();
  return rows;
}

// The steps of the hold option, each written to report once seen; false at
// the first that is not. The window is made columns x rows; the notice is
// taken to show once row 0 holds the start of its first line and as many of
// its five lines as the rows hold are there, the last of them written to its
// end (the console takes in a write a piece at a time), and then written to
// report.
bool Hold(std::FILE *report, bool quitHeld, SHORT columns, SHORT rows) {
  if (!ResizeWindow(columns, rows))
    return false;
  const std::string notice[] = {
      "Terminal too small:", std::to_string(columns) + "x" + std::to_string(rows) + ".",
      "Make it at least", "22x21 to play on;", "x quits."};
  const std::size_t lines = std::min<std::size_t>(5, static_cast<std::size_t>(rows));
  const std::string first = notice[0].substr(0, columns);
  const std::string last = notice[lines - 1].substr(0, columns);
  std::string top;
  if (!WaitUntil([&] {
        const COORD size = ActiveSize(&top);
        const std::vector<std::string> text = Text();
        return top == first && size.X == columns && size.Y == rows && text.size() == lines &&
               text.back() == last;
      }))
    return false;
  std::fprintf(report, "notice, buffer %dx%d\n", columns, rows);
  for (const std::string &row : Text())
    std::fprintf(report, "%s\n", row.c_str());
  if (!PutKeys(quitHeld ? "x" : "w"))
    return false;
  if (quitHeld)
    return true;
  if (!WaitUntil([] { return PressesUnread() == 0; }))
    return false;
  ActiveSize(&top);
  if (top != first)
    return false;
  std::fprintf(report, "w read, still held\n");
  bool shown = false;
  if (!ResizeWindow(120, 30) || !WaitUntil([&] { return ActiveRows(&shown) == 30 && shown; }))
    return false;
  std::fprintf(report, "a frame again\n");
  return PutKeys("x");
}

// The steps of the watch option: reads of the game's buffer while it plays.
void Watch(std::FILE *report) {
  int notAlone = 0;
  for (int i = 0; i < 2000; i++)
    notAlone += !FrameAlone();
  std::fprintf(report, "%d of 2000 reads show no whole frame alone\n", notAlone);
}

// The steps of the follow option, each written to report once seen; false at
// the first that is not. Text is written below the frame first, as another
// program in the console may write it: a resize must blank it.
bool Follow(std::FILE *report) {
  HANDLE screen = ActiveScreen();
  DWORD written = 0;
  WriteConsoleOutputCharacterA(screen, "not the game's", 14, COORD{30, 22}, &written);
  CloseHandle(screen);
  if (written != 14)
    return false;
  for (const COORD window : {COORD{60, 25}, COORD{120, 30}}) {
    COORD size{};
    if (!ResizeWindow(window.X, window.Y) ||
        !WaitUntil([&] { return FrameAlone(&size) && size.X == window.X && size.Y == window.Y; }))
      return false;
    std::fprintf(report, "buffer %dx%d, a frame alone\n", window.X, window.Y);
  }
  return true;
}

// Puts the codes in the console's input buffer; false if it cannot.
bool PutKeys(const std::string &codes) {
  std::vector<INPUT_RECORD> events;
  for (std::size_t i = 0; i < codes.size(); i++) {
    if (codes.compare(i, 4, "{up}") == 0) {
      AddKey(events, 0, VK_UP, 0x48, ENHANCED_KEY);
      i += 3;
      continue;
    }
    const SHORT key = VkKeyScanA(codes[i]);
    const WORD virtualKey = key == -1 ? 0 : LOBYTE(key);
    AddKey(events, codes[i], virtualKey,
           static_cast<WORD>(MapVirtualKeyA(virtualKey, MAPVK_VK_TO_VSC)), 0);
  }
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD written = 0;
  return events.empty() ||
         (WriteConsoleInputA(input, events.data(), static_cast<DWORD>(events.size()), &written) &&
          written == events.size());
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: console_session GAME DUMP [keys=CODES] [out=FILE] [shown=FILE] "
                         "[ctrl-c]\n");
    return 2;
  }
  std::string keys, out, shown, unread, hold, watch, follow;
  bool ctrlC = false, quitHeld = false;
  int holdColumns = 30, holdRows = 12;
  for (int i = 3; i < argc; i++) {
    const std::string option = argv[i];
    if (option.rfind("keys=", 0) == 0)
      keys = option.substr(5);
    else if (option.rfind("out=", 0) == 0)
      out = option.substr(4);
    else if (option.rfind("shown=", 0) == 0)
      shown = option.substr(6);
    else if (option == "ctrl-c")
      ctrlC = true;
    else if (option.rfind("unread=", 0) == 0)
      unread = option.substr(7);
    else if (option.rfind("hold=", 0) == 0)
      hold = option.substr(5);
    else if (option == "hold-x")
      quitHeld = true;
    else if (option.rfind("hold-size=", 0) == 0)
      std::sscanf(option.c_str() + 10, "%dx%d", &holdColumns, &holdRows);
    else if (option.rfind("watch=", 0) == 0)
      watch = option.substr(6);
    else if (option.rfind("follow=", 0) == 0)
      follow = option.substr(7);
  }
  for (int i = 1; i <= 50; i++)
    std::printf("%d\n", i);
  std::fflush(stdout);
  if (!PutKeys(keys))
    return 7;

  const SHORT playerRows = ActiveRows();
  std::string command = std::string("\"") + argv[1] + "\"";
  STARTUPINFOA start{};
  start.cb = sizeof start;
  HANDLE outFile = INVALID_HANDLE_VALUE;
  if (!out.empty()) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    outFile = CreateFileA(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (outFile == INVALID_HANDLE_VALUE)
      return 8;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = outFile;
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION game{};
  SetConsoleCtrlHandler(Survive, TRUE);
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                      &game))
    return 3;
  // An option's steps, once the game shows a whole frame, reported to its
  // file; then x, unless the steps type their own.
  const auto steps = [&](const std::string &file, auto run, bool thenX) {
    if (file.empty() || !WaitForGameFrame(playerRows))
      return;
    FILE *report = std::fopen(file.c_str(), "wb");
    if (report != nullptr) {
      run(report);
      std::fclose(report);
    }
    if (thenX)
      PutKeys("x");
  };
  steps(
      hold,
      [&](std::FILE *report) {
        Hold(report, quitHeld, static_cast<SHORT>(holdColumns), static_cast<SHORT>(holdRows));
      },
      false);
  steps(watch, Watch, true);
  steps(follow, Follow, true);
  if ((ctrlC || !shown.empty()) && WaitForGameFrame(playerRows)) {
    if (!shown.empty()) {
      FILE *mark = std::fopen(shown.c_str(), "wb");
      if (mark != nullptr)
        std::fclose(mark);
    }
    if (ctrlC)
      GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  }
  DWORD code = 259;
  if (WaitForSingleObject(game.hProcess, 120000) == WAIT_OBJECT_0)
    GetExitCodeProcess(game.hProcess, &code);
  if (outFile != INVALID_HANDLE_VALUE)
    CloseHandle(outFile);
  if (!unread.empty()) {
    FILE *left = std::fopen(unread.c_str(), "wb");
    if (left != nullptr) {
      std::fprintf(left, "%lu\n", Unread());
      std::fclose(left);
    }
  }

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
