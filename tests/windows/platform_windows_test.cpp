// The Windows platform layer. Redirected, as the test runner has it, the clear
// sequence stands in for clearing the console, and the pause keeps to its
// length rather than to the scheduler's tick. In a console window (run there
// by windows_console_test.sh) the game draws on a buffer of its own, each
// frame over the last, and leaves its last whole frame below the player's
// lines.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include "console.h"
#include "game.h"
#include "platform.h"
#include "terminal.h"

namespace {

HANDLE Screen() { return GetStdHandle(STD_OUTPUT_HANDLE); }

bool InConsole() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  return GetConsoleScreenBufferInfo(Screen(), &info) != 0;
}

bool CursorVisible() {
  CONSOLE_CURSOR_INFO cursor;
  return GetConsoleCursorInfo(Screen(), &cursor) && cursor.bVisible;
}

TEST(WindowsConsole, RedirectedOutputGetsTheClearSequence) {
  if (InConsole())
    GTEST_SKIP() << "standard output is a console";
  // Standard output to a file of the test's, as a redirection puts it.
  char folder[MAX_PATH];
  ASSERT_NE(GetTempPathA(sizeof folder, folder), 0u);
  const std::string path = std::string(folder) + "wraptail-redirected.txt";
  FILE *file = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(file, nullptr);
  std::fflush(stdout);
  const int found = _dup(1);
  ASSERT_EQ(_dup2(_fileno(file), 1), 0);
  ConsoleOpen();
  ConsoleBeginFrame();
  ConsoleEndFrame();
  ConsoleClose();
  std::fflush(stdout);
  _dup2(found, 1);
  _close(found);
  std::string out(64, '\0');
  std::rewind(file);
  out.resize(std::fread(&out[0], 1, out.size(), file));
  std::fclose(file);
  std::remove(path.c_str());
  EXPECT_EQ(out, clearSequence);
}

// The player's screen buffer, whichever buffer is active.
HANDLE PlayerScreen() {
  return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

// Rows first to last of a screen buffer, each without its trailing blanks.
std::vector<std::string> Rows(HANDLE screen, SHORT first, SHORT last) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  std::vector<std::string> rows;
  if (!GetConsoleScreenBufferInfo(screen, &info))
    return rows;
  for (SHORT row = first; row <= last; row++) {
    std::string text(static_cast<std::size_t>(info.dwSize.X), ' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterA(screen, &text[0], static_cast<DWORD>(text.size()), COORD{0, row},
                                &read);
    text.resize(read);
    rows.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
  }
  return rows;
}

// The frame Draw writes for the state as it is, with no tail.
std::vector<std::string> Frame() {
  std::vector<std::string> rows{std::string(22, '#')};
  for (int r = 0; r < height; r++) {
    std::string row = "#";
    for (int c = 0; c < width; c++)
      row += c == x && r == y ? 'O' : c == fruitX && r == fruitY ? 'F' : ' ';
    rows.push_back(row + "#");
  }
  rows.push_back(std::string(22, '#'));
  rows.push_back("Score:0");
  return rows;
}

TEST(WindowsConsole, DrawsOnABufferOfItsOwnAndLeavesTheLastFrameBelow) {
  if (!InConsole())
    GTEST_SKIP() << "standard output is not a console";
  HANDLE player = PlayerScreen();
  std::cout << "the player's own line" << std::endl;
  CONSOLE_SCREEN_BUFFER_INFO found;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(player, &found));
  const SHORT cursorRow = found.dwCursorPosition.Y;
  const std::vector<std::string> before = Rows(player, 0, cursorRow - 1);
  ASSERT_EQ(before.back(), "the player's own line");
  ASSERT_TRUE(CursorVisible());

  ConsoleOpen();
  EXPECT_FALSE(CursorVisible()) << "standard output's cursor, in the game's buffer";
  ::Setup();
  Draw();
  x = 3;
  Draw(); // over the first, and the one to be left below
  CONSOLE_SCREEN_BUFFER_INFO game;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(Screen(), &game));
  EXPECT_EQ(game.dwSize.X, found.srWindow.Right - found.srWindow.Left + 1);
  EXPECT_EQ(game.dwSize.Y, found.srWindow.Bottom - found.srWindow.Top + 1)
      << "the game's buffer is the window's size, not the player's buffer's";
  std::vector<std::string> drawn = Rows(Screen(), 0, game.dwSize.Y - 1);
  std::vector<std::string> alone = Frame();
  alone.resize(drawn.size());
  EXPECT_EQ(drawn, alone) << "the second frame, alone on the game's buffer";
  EXPECT_EQ(Rows(player, 0, cursorRow - 1), before) << "the player's buffer changed";

  ConsoleClose();
  EXPECT_TRUE(CursorVisible()) << "standard output is the player's buffer again";
  EXPECT_EQ(Rows(player, 0, cursorRow - 1), before);
  EXPECT_EQ(Rows(player, cursorRow, cursorRow + 19), Frame())
      << "the last whole frame, below the player's lines";
  CONSOLE_SCREEN_BUFFER_INFO after;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(player, &after));
  EXPECT_EQ(after.dwCursorPosition.Y, cursorRow + 20);
  CloseHandle(player);
}

// Stands in for the default handler, which would end the test.
volatile LONG controlSeen;
BOOL WINAPI Survive(DWORD) {
  InterlockedExchange(&controlSeen, 1);
  return TRUE;
}

TEST(WindowsConsole, CtrlCGivesThePlayersBufferBackWithTheLastFrame) {
  if (!InConsole())
    GTEST_SKIP() << "standard output is not a console";
  HANDLE player = PlayerScreen();
  CONSOLE_SCREEN_BUFFER_INFO found;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(player, &found));
  ASSERT_TRUE(SetConsoleCtrlHandler(Survive, TRUE));
  ConsoleOpen(); // its handler runs first, then Survive keeps the test alive
  ::Setup();
  Draw();
  ASSERT_FALSE(CursorVisible());
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  for (int i = 0; i < 200 && !controlSeen; i++)
    Sleep(10);
  EXPECT_TRUE(controlSeen);
  EXPECT_TRUE(CursorVisible()) << "standard output is the player's buffer again";
  const SHORT row = found.dwCursorPosition.Y;
  EXPECT_EQ(Rows(player, row, row + 19), Frame());
  ConsoleClose();
  SetConsoleCtrlHandler(Survive, FALSE);
  CloseHandle(player);
}

// The median pause: a busy machine makes some pauses late, not most of them.
TEST(WindowsConsole, PauseLastsTenMillisecondsNotATick) {
  ConsoleOpen();
  std::vector<double> took;
  for (int i = 0; i < 51; i++) {
    const auto start = std::chrono::steady_clock::now();
    Pause(10);
    took.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  ConsoleClose();
  std::sort(took.begin(), took.end());
  EXPECT_GE(took.front(), 10.0);
  EXPECT_LT(took[took.size() / 2], 12.0) << "a 15.6 ms tick would make the game a third slower";
}

} // namespace
