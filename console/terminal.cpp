/*
 * Builds and reads the terminal's text without keeping anything between calls, so a caller gathers
 * bytes and hands over the whole run each time. The two requests that ScreenProbeText writes come
 * back as answers; AnswerAt turns each into a row and column, and ScreenFrom compares the pairs.
 * The scanners of the game's output work on counted bytes, which need no null at the end.
 */
#include "terminal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

long AnswerAt(const unsigned char *at, std::size_t length, int &row, int &column) {
  const std::size_t opening = sizeof positionAnswer - 1;
  // Digits go to row until the ';' moves this to column. ESC "[21;1R" gives 21 and 1 and returns
  // 7; after 0 or -1 the two may hold part of a number.
  int *number = &row;
  row = column = 0;
  for (std::size_t i = 0; i < length; i++) {
    if (i < opening) {
      if (at[i] != static_cast<unsigned char>(positionAnswer[i]))
        return 0;
    } else if (at[i] == positionEnd && number == &column && at[i - 1] != ';') {
      return static_cast<long>(i + 1);
    } else if (at[i] == ';' && number == &row && at[i - 1] != '[') {
      number = &column;
    } else if (at[i] >= '0' && at[i] <= '9' && i + 1 < maxAnswer) {
      *number = *number * 10 + (at[i] - '0');
    } else {
      return 0;
    }
  }
  // The bytes ran out with nothing wrong so far, which includes a length of 0: more input may
  // complete the answer.
  return -1;
}

std::size_t ScreenProbeText(char (&out)[64]) {
  std::size_t length = 0;
  for (int row = 1; row <= screenProbeAnswers; row++) {
    if (row > 1)
      length += static_cast<std::size_t>(
          std::snprintf(out + length, sizeof out - length, "%s", screenEnter));
    length += static_cast<std::size_t>(
        std::snprintf(out + length, sizeof out - length, cursorToRow, row));
    length += static_cast<std::size_t>(
        std::snprintf(out + length, sizeof out - length, "%s%s", screenLeave, positionRequest));
  }
  return length;
}

ScreenKind ScreenFrom(const int (&rows)[screenProbeAnswers],
                      const int (&columns)[screenProbeAnswers]) {
  // Tested first, since any place answered twice counts, even one in row 1 or 2.
  if (rows[0] == rows[1] && columns[0] == columns[1])
    return screenAlternate;
  for (int from = 0; from <= 1; from++)
    if (rows[0] == from && rows[1] == from + 1 && columns[0] == from && columns[1] == from)
      return screenOwn;
  return screenUnknown;
}

namespace {

// Where text (of length n) next stands in data[from, length), or length.
std::size_t Find(const char *data, std::size_t length, std::size_t from, const char *text,
                 std::size_t n) {
  return static_cast<std::size_t>(std::search(data + from, data + length, text, text + n) - data);
}

} // namespace

bool EndsWrite(const char *data, std::size_t length) {
  for (const char *end : {syncEnd, positionRequest}) {
    const std::size_t n = std::strlen(end);
    if (length >= n && std::memcmp(data + length - n, end, n) == 0)
      return true;
  }
  return false;
}

int RequestsIn(const char *data, std::size_t length) {
  const std::size_t n = sizeof positionRequest - 1;
  int count = 0;
  // A match starts before length, so length itself can mean none. A request cut off by the end of
  // data is not counted.
  for (std::size_t at = Find(data, length, 0, positionRequest, n); at < length;
       at = Find(data, length, at + n, positionRequest, n))
    count++;
  return count;
}

long ScoreIn(const char *data, std::size_t length) {
  static const char label[] = "Score:";
  const std::size_t n = sizeof label - 1;
  long found = -1;
  for (std::size_t at = Find(data, length, 0, label, n); at < length;
       at = Find(data, length, at, label, n)) {
    at += n;
    long value = 0;
    std::size_t digit = at;
    // The bound, tested before each digit, stops value at nine digits, which a 32-bit long holds.
    for (; digit < length && data[digit] >= '0' && data[digit] <= '9' && value < 100000000; digit++)
      value = value * 10 + (data[digit] - '0');
    // A label with no digits yet, as where a read ends, keeps the score found before it.
    if (digit > at)
      found = value;
  }
  return found;
}

long ScreenLeftAt(const char *data, std::size_t length) {
  const std::size_t at = Find(data, length, 0, screenLeave, sizeof screenLeave - 1);
  return at < length ? static_cast<long>(at) : -1;
}

std::size_t HoldNoticeText(char (&out)[sizeof holdNotice + 32], int columns, int rows) {
  char full[sizeof out];
  std::snprintf(full, sizeof full, holdNotice, columns, rows, minColumns, minRows);
  std::size_t length = 0;
  const char *line = full;
  for (int row = 0; row < rows && *line != '\0'; row++) {
    const char *end = std::strchr(line, '\n');
    if (row > 0)
      out[length++] = '\n';
    // For 8 columns and 2 rows, out gets "Terminal", a newline and "8x2.", 13 characters. The
    // search for '\n' relies on holdNotice ending its last line with one.
    const std::size_t shown =
        std::min(static_cast<std::size_t>(end - line), static_cast<std::size_t>(columns));
    std::memcpy(out + length, line, shown);
    length += shown;
    line = end + 1;
  }
  out[length] = '\0';
  return length;
}
