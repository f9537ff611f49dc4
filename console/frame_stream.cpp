/*
 * Text gathers in line until a flush or a full buffer calls sync, which adds it to drawn and then
 * either passes it to the writer through WriteLine or drops it, according to writing and a
 * comparison with shown. Opening marks wait at the front of line until some text is written.
 * FrameEnds copies drawn to kept, and to shown only if the frame reached the writer.
 */
#include "frame_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

void FrameStream::FrameBegins(Marks opening, Writing how, int mend) {
  // Flushed first, while the last frame's settings still hold: text left in line would otherwise
  // be counted as marks by PutMarks.
  sync();
  writing = how;
  mendRow = mend;
  drawnLength = 0;
  drawnLines = 0;
  nextRow = 0;
  wrote = false;
  PutMarks(writing == writeNone ? Marks{} : opening);
}

bool FrameStream::FrameEnds(Marks closing) {
  std::memcpy(kept, drawn, drawnLength);
  keptLength = drawnLength;
  if (!KeptShown()) {
    Empty();
    return false;
  }
  // Closing marks such as erase-below act from the cursor, which is still above the lines left out
  // at the end.
  if (rowMove != nullptr && nextRow != drawnLines)
    PutMove(drawnLines);
  PutMarks(closing);
  WriteLine();
  std::memcpy(shown, drawn, drawnLength);
  shownLines = 0;
  for (std::size_t at = 0; at < drawnLength && shownLines < maxLines; at++)
    if (drawn[at] == '\n')
      shownEnd[shownLines++] = at + 1;
  return true;
}

bool FrameStream::DrawKept(Marks opening, Marks closing) {
  char again[sizeof kept];
  const std::size_t length = keptLength;
  std::memcpy(again, kept, length);
  FrameBegins(opening, writeChanged);
  for (std::size_t at = 0; at < length;) {
    const std::size_t end = static_cast<std::size_t>(
        static_cast<const char *>(std::memchr(again + at, '\n', length - at)) - again);
    sputn(again + at, static_cast<std::streamsize>(end + 1 - at));
    // sync judges one row per flush, so two lines flushed together would count as one.
    sync();
    at = end + 1;
  }
  return FrameEnds(closing);
}

int FrameStream::overflow(int c) {
  if (sync() != 0)
    return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof()))
    sputc(traits_type::to_char_type(c));
  return traits_type::not_eof(c);
}

int FrameStream::sync() {
  char *text = pbase() + marks;
  const std::size_t length = static_cast<std::size_t>(pptr() - text);
  if (length == 0)
    return 0; // marks alone wait for the frame's first line written, or its end
  const std::size_t row = drawnLines;
  const bool lineEnds = text[length - 1] == '\n';
  // A line flushed in pieces never matches: the first piece has no newline, and midLine rules out
  // the rest.
  const bool sameLine = lineEnds && !midLine && row < shownLines &&
                        static_cast<int>(row) != mendRow &&
                        shownEnd[row] - LineStart(row) == length &&
                        std::memcmp(shown + LineStart(row), text, length) == 0;
  const std::size_t copy = std::min(length, sizeof drawn - drawnLength);
  std::memcpy(drawn + drawnLength, text, copy);
  drawnLength += copy;
  drawnLines += lineEnds ? 1 : 0;
  midLine = !lineEnds;
  if (writing == writeNone || (writing == writeChanged && sameLine)) {
    const std::size_t waiting = marks; // the marks stay for the next line written
    Empty();
    // Empty only resets pointers, so the marks' bytes are still in line.
    pbump(static_cast<int>(waiting));
    marks = waiting;
    return 0;
  }
  // With rows 0 and 1 written and 2 and 3 left out, nextRow is 2 at row 4, and the move names row
  // 5, after any opening marks.
  if (rowMove != nullptr && row != nextRow) {
    char move[maxMove];
    const int n = std::snprintf(move, sizeof move, rowMove, static_cast<int>(row) + 1);
    std::memmove(text + n, text, length);
    std::memcpy(text, move, static_cast<std::size_t>(n));
    pbump(n);
  }
  nextRow = lineEnds ? row + 1 : row;
  wrote = true;
  return WriteLine() ? 0 : -1;
}

void FrameStream::Empty() {
  // Stops at 256 - 8 - 16 = 232 bytes, leaving room for a move and a line-end mark to be inserted.
  setp(line, line + sizeof line - maxLineEnd - maxMove);
  marks = 0;
}

void FrameStream::PutMarks(Marks put) {
  for (const char *mark : put)
    sputn(mark, static_cast<std::streamsize>(std::strlen(mark)));
  marks = static_cast<std::size_t>(pptr() - pbase());
}

void FrameStream::PutMove(std::size_t row) {
  char move[maxMove];
  std::snprintf(move, sizeof move, rowMove, static_cast<int>(row) + 1);
  PutMarks({move});
}

bool FrameStream::WriteLine() {
  std::size_t length = static_cast<std::size_t>(pptr() - pbase());
  // With a three-byte mark, "abc\n" grows from 4 bytes to 7, the newline still last.
  if (lineEnd != nullptr && length > 0 && line[length - 1] == '\n') {
    const std::size_t added = std::min(std::strlen(lineEnd), maxLineEnd);
    std::memcpy(line + length - 1, lineEnd, added);
    line[length - 1 + added] = '\n';
    length += added;
  }
  Empty();
  return length == 0 || write(line, length);
}
