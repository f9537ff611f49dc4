// A terminal's screen, as far as the game's output needs one: text, the
// cursor moves, erasing, the alternate screen, the held display of
// synchronized output, and the answers a terminal gives to what it is
// asked. The tests and the benchmark read the game's frames off it.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// What Debian's xterm answers to a device attributes request: the longest
// answer of the terminals players have.
constexpr char xtermAttributes[] = "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";

class Screen {
public:
  Screen(int rows, int columns);

  // Takes in what the program wrote, in pieces cut anywhere.
  void Take(const std::string &bytes);

  // Called each time the display is shown after being held: the end of a
  // synchronized update, a frame drawn whole.
  std::function<void(const Screen &)> onShow;

  // What the terminal has answered so far, in order: a device attributes
  // answer for each request, a status report for each one asked.
  std::string answers;

  // The text of a row, from 0, trailing blanks dropped; and the first rows.
  std::string Row(int row) const;
  std::string Rows(int count) const;

  // The head's cell in the frame on the screen, column and row of the
  // board, or -1s where the screen shows no whole frame.
  std::pair<int, int> Head() const;

  // Whether the screen's first 20 rows hold one whole frame: walls, 17
  // board rows with one head, the score line.
  bool WholeFrame() const;

  // How the terminal is made: with an alternate screen (as xterm), or with
  // none, taking its switches for nothing (as GNU screen as shipped, mosh);
  // its position reports counted from 1 (as xterm), or from 0 (as dvtm).
  bool hasAlternate = true;
  int reportsFrom = 1;

  // The cursor's row and column, from 0.
  std::pair<int, int> Cursor() const { return {row, column}; }

  int shown = 0;          // times the display was shown after a hold
  bool alternate = false; // on the alternate screen
  bool held = false;      // inside a synchronized update
  bool cursorVisible = true;

private:
  void Control(char final, const std::string &parameters);
  void Put(char c);
  void NewLine();

  int rows, columns;
  std::vector<std::string> cells, savedMain;
  int row = 0, column = 0, savedRow = 0, savedColumn = 0;
  std::pair<int, int> remembered[2]; // the cursor's place remembered on each screen
  std::string sequence;              // an escape sequence being taken in
};
