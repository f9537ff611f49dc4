// The Windows platform layer. Redirected, as the test runner has it, the clear
// sequence stands in for clearing the console, and the pause keeps to its
// length rather than to the scheduler's tick. In a console window (run there
// by windows_console_test.sh) the console is really cleared, and its cursor
// hidden and given back.
#include <chrono>
#include <iostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <windows.h>

#include "platform.h"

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
  ConsoleOpen();
  std::ostringstream out;
  std::streambuf *saved = std::cout.rdbuf(out.rdbuf());
  ConsoleBeginFrame();
  ConsoleEndFrame();
  std::cout.rdbuf(saved);
  ConsoleClose();
  EXPECT_EQ(out.str(), clearSequence);
}

TEST(WindowsConsole, ClearsTheWholeConsoleAndHidesTheCursorTillTheEnd) {
  if (!InConsole())
    GTEST_SKIP() << "standard output is not a console";
  ASSERT_TRUE(CursorVisible());
  ConsoleOpen();
  EXPECT_FALSE(CursorVisible());
  std::cout << "left over from before" << std::endl;
  ConsoleBeginFrame();
  CONSOLE_SCREEN_BUFFER_INFO info;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(Screen(), &info));
  EXPECT_EQ(info.dwCursorPosition.X, 0);
  EXPECT_EQ(info.dwCursorPosition.Y, 0);
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  std::string text(cells, '?');
  DWORD read = 0;
  ASSERT_TRUE(ReadConsoleOutputCharacterA(Screen(), &text[0], cells, COORD{0, 0}, &read));
  EXPECT_EQ(read, cells);
  EXPECT_EQ(text.find_first_not_of(' '), std::string::npos) << "the console is not blank";
  ConsoleEndFrame();
  ConsoleClose();
  EXPECT_TRUE(CursorVisible()) << "the cursor is given back";
}

// Stands in for the default handler, which would end the test.
volatile LONG controlSeen;
BOOL WINAPI Survive(DWORD) {
  InterlockedExchange(&controlSeen, 1);
  return TRUE;
}

TEST(WindowsConsole, CtrlCGivesTheCursorBack) {
  if (!InConsole())
    GTEST_SKIP() << "standard output is not a console";
  ASSERT_TRUE(SetConsoleCtrlHandler(Survive, TRUE));
  ConsoleOpen(); // its handler runs first, then Survive keeps the test alive
  ASSERT_FALSE(CursorVisible());
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  for (int i = 0; i < 200 && !controlSeen; i++)
    Sleep(10);
  EXPECT_TRUE(controlSeen);
  EXPECT_TRUE(CursorVisible()) << "the cursor is given back on Ctrl-C";
  ConsoleClose();
  SetConsoleCtrlHandler(Survive, FALSE);
}

TEST(WindowsConsole, PauseLastsTenMillisecondsNotATick) {
  ConsoleOpen();
  const int pauses = 50;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < pauses; i++)
    Pause(10);
  const double mean =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
      pauses;
  ConsoleClose();
  EXPECT_GE(mean, 10.0);
  EXPECT_LT(mean, 11.0) << "a 15.6 ms tick would make the game a third slower";
}

} // namespace
