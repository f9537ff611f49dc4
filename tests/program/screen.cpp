/*
 * Turns the bytes a program writes into a grid of text cells with a cursor. Take sorts them into
 * printable characters, line controls and escape sequences, and Control carries out the bracketed
 * sequences, changing cells and cursor or appending to answers, which the caller must send and
 * clear itself. The const readers below Control look only at the cells, so they give the screen as
 * of the last byte taken, held or not.
 */
#include "screen.h"

#include <cstdlib>
#include <cstring>
#include <regex>
#include <tuple>

#include "terminal.h"

Screen::Screen(int rowCount, int columnCount)
    : rows(rowCount), columns(columnCount),
      cells(static_cast<std::size_t>(rowCount),
            std::string(static_cast<std::size_t>(columnCount), ' ')) {}

// The unfinished sequence is kept in a member between calls, so a sequence cut across two reads is
// still taken as one.
void Screen::Take(const std::string &bytes) {
  for (const char c : bytes) {
    if (!sequence.empty()) {
      sequence += c;
      // The bracket itself lies in the range of final bytes, so only a byte from the third on may
      // end a bracketed sequence.
      if (sequence.size() == 2 && c != '[') {
        sequence.clear(); // an escape sequence of two bytes
        if (c == '7')     // the cursor's place remembered, one for each screen
          remembered[alternate] = {row, column};
        else if (c == '8')
          std::tie(row, column) = remembered[alternate];
      } else if (sequence.size() > 2 && c >= 0x40 && c <= 0x7e) {
        // Leaves out the two opening bytes and the final one: ESC [ 12;5H gives 12;5.
        const std::string parameters = sequence.substr(2, sequence.size() - 3);
        sequence.clear();
        Control(c, parameters);
      }
      continue;
    }
    if (c == '\x1b')
      sequence = c;
    else if (c == '\r')
      column = 0;
    else if (c == '\n')
      NewLine();
    else if (c >= ' ')
      Put(c);
  }
}

void Screen::Put(char c) {
  // After the last cell is filled, column equals columns and the wrap waits for the next
  // character, so a full bottom row does not scroll by itself. Code that indexes by column must
  // clamp it first.
  if (column >= columns) { // wraps, as terminals do
    column = 0;
    NewLine();
  }
  cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column++)] = c;
}

// Keeps the column. On the bottom row the top line is dropped instead, so the number of rows stays
// the same.
void Screen::NewLine() {
  if (row + 1 < rows) {
    row++;
    return;
  }
  cells.erase(cells.begin());
  cells.push_back(std::string(static_cast<std::size_t>(columns), ' '));
}

void Screen::Control(char final, const std::string &parameters) {
  const bool privateMode = !parameters.empty() && parameters[0] == '?';
  // atoi stops at the semicolon and gives 0 for no digits, so 12;5 yields 12 and an absent number
  // yields 0.
  const int first = std::atoi(parameters.c_str() + (privateMode ? 1 : 0));
  std::string &line = cells[static_cast<std::size_t>(row)];
  switch (final) {
  case 'H': {
    const std::size_t semicolon = parameters.find(';');
    row = std::max(1, std::min(first, rows)) - 1;
    column =
        semicolon == std::string::npos
            ? 0
            : std::max(1, std::min(std::atoi(parameters.c_str() + semicolon + 1), columns)) - 1;
    break;
  }
  case 'C':
    column = std::min(column + std::max(first, 1), columns - 1);
    break;
  case 'D':
    // A waiting wrap counts as the last column: on 80 columns, 80 becomes 79 and one step left
    // gives 78.
    column = std::max(std::min(column, columns - 1) - std::max(first, 1), 0);
    break;
  case 'K':
    line.replace(static_cast<std::size_t>(std::min(column, columns)), std::string::npos,
                 static_cast<std::size_t>(columns - std::min(column, columns)), ' ');
    break;
  case 'J':
    for (int r = first == 2 ? 0 : row + 1; r < rows; r++)
      cells[static_cast<std::size_t>(r)] = std::string(static_cast<std::size_t>(columns), ' ');
    if (first != 2)
      line.replace(static_cast<std::size_t>(std::min(column, columns)), std::string::npos,
                   static_cast<std::size_t>(columns - std::min(column, columns)), ' ');
    break;
  case 'c':
    if (parameters.empty() || parameters == "0")
      answers += xtermAttributes;
    break;
  case 'n':
    if (first == 5)
      answers += "\x1b[0n";
    else if (first == 6)
      answers += "\x1b[" + std::to_string(row + reportsFrom) + ";" +
                 std::to_string(column + reportsFrom) + "R";
    break;
  case 'h':
  case 'l':
    if (!privateMode)
      break;
    if (first == 2026) {
      held = final == 'h';
      if (!held) {
        // onShow runs in the middle of Take, before later bytes of the same piece can alter the
        // frame.
        shown++;
        if (onShow)
          onShow(*this);
      }
    } else if (first == 25) {
      // A repeated switch changes nothing; otherwise a second h would overwrite the saved main
      // screen with the alternate one.
      cursorVisible = final == 'h';
    } else if (first == 1049 && hasAlternate && (final == 'h') != alternate) {
      alternate = final == 'h';
      if (alternate) {
        savedMain = cells;
        savedRow = row, savedColumn = column;
        cells.assign(static_cast<std::size_t>(rows),
                     std::string(static_cast<std::size_t>(columns), ' '));
      } else {
        cells = savedMain;
        row = savedRow, column = savedColumn;
      }
    }
    break;
  default:
    break;
  }
}

std::string Screen::Row(int r) const {
  std::string text = cells[static_cast<std::size_t>(r)];
  // On a blank row npos + 1 wraps to 0, and the whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string Screen::Rows(int count) const {
  std::string text;
  for (int r = 0; r < count && r < rows; r++)
    text += Row(r) + "\n";
  return text;
}

bool Screen::WholeFrame() const {
  static const std::regex board("#[ OFo]{20}#");
  const std::string wall(22, '#');
  // The row count is tested first, since Row does not check its index.
  if (rows < 20 || Row(0) != wall || Row(18) != wall ||
      !std::regex_match(Row(19), std::regex("Score:[0-9]+")))
    return false;
  int heads = 0;
  for (int r = 1; r <= 17; r++) {
    const std::string text = cells[static_cast<std::size_t>(r)].substr(0, 22);
    // The length check rejects leftovers to the right of the wall, which substr has cut off.
    if (!std::regex_match(text, board) || Row(r).size() != 22)
      return false;
    for (char c : text)
      heads += c == 'O' ? 1 : 0;
  }
  return heads == 1;
}

std::pair<int, int> Screen::Head() const {
  if (!WholeFrame())
    return {-1, -1};
  // Subtracting the walls turns screen cells into board cells: an O at column 12 of row 9 gives
  // {11, 8}.
  for (int r = 1; r <= 17; r++) {
    const std::size_t at = cells[static_cast<std::size_t>(r)].find('O');
    if (at != std::string::npos && at < 22)
      return {static_cast<int>(at) - 1, r - 1};
  }
  return {-1, -1};
}
