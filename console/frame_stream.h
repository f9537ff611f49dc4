// The stream buffer that each of the three platform layers (POSIX, Windows,
// web) puts under std::cout while the game plays. Each flush is one call of
// the layer's writer, which notes a failure for the layer to act on at the
// frame's end. A frame is put between
// FrameBegins and FrameEnds, which take the layer's marks (escape sequences)
// that open and close it; a line's end can carry a mark of the layer's too.
// The plain text of every frame is kept as it passes, without the marks, so
// that the last frame drawn whole can be written again on the player's
// screen at the end.
//
// How much of a frame is written is the layer's choice, frame by frame
// (Writing): every line, only the lines the screen does not show already, or
// nothing while the screen cannot take more. The stream compares each line
// with the frame it last wrote, and remembers that frame until the layer
// says the screen may show something else (ScreenChanged).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <streambuf>

#include "terminal.h"

class FrameStream : public std::streambuf {
public:
  // Writes text as one piece where the frames go; false if it did not.
  using Writer = bool (*)(const char *text, std::size_t length);

  // The longest mark a line's end can carry: a short escape sequence, such
  // as erase-to-end-of-line's three bytes.
  static constexpr std::size_t maxLineEnd = 8;

  // How much of a frame reaches the screen.
  enum Writing {
    writeWhole,   // every line, with the marks
    writeChanged, // the lines that differ from the frame last written, or nothing if none does
    writeNone,    // nothing: the screen cannot take it; the frame is kept all the same
  };

  explicit FrameStream(Writer writer) : write(writer) { Empty(); }

  // From now on a line that ends a flush has mark (at most maxLineEnd bytes)
  // put before its newline, in the same write; the kept frame stays plain.
  void EndLinesWith(const char *mark) { lineEnd = mark; }

  // Frames are drawn over the last in place, their opening marks leaving the
  // cursor at the start of the frame's first line, at the screen's top. The
  // format (one %d: a row counted from 1) makes the mark that moves the
  // cursor to a row's start; writeChanged puts one before a line written
  // after lines it left out, and one to the row below the frame before the
  // closing marks if the frame's last lines were left out.
  void MoveToRowsWith(const char *format) { rowMove = format; }

  // Marks put in a row, in the order given.
  using Marks = std::initializer_list<const char *>;

  // A frame starts: the opening marks go out with its first line written,
  // and what follows is the frame's text. With writeChanged, the line of row
  // mend (from 0), if any, is written even if the screen shows it already,
  // so that the rows can be mended in turn.
  void FrameBegins(Marks opening, Writing how = writeWhole, int mend = -1);

  // The frame put since FrameBegins has been flushed whole: it is the one
  // kept. If any of it was written, the closing marks follow at once, and it
  // is the frame the screen shows; true then.
  bool FrameEnds(Marks closing);

  // The screen may no longer show the frame last written (it was resized,
  // or given back and taken again, or something else wrote on it): the next
  // frame shown is written whole.
  void ScreenChanged() { shownLines = 0; }

  // The last frame drawn whole, plain text with a newline ending each line.
  const char *Kept() const { return kept; }
  std::size_t KeptLength() const { return keptLength; }

  // Whether the kept frame reached the screen, or writeNone kept it back;
  // until the next frame begins.
  bool KeptShown() const { return writing == writeWhole || wrote; }

  // Draws the kept frame again, as a frame of its own, the lines the screen
  // does not show already; true if any of it was written.
  bool DrawKept(Marks opening, Marks closing);

protected:
  int overflow(int c) override;

  // A flush: the text put since the last one, after the marks that wait for
  // it. Draw flushes at each line's end.
  int sync() override;

private:
  static constexpr std::size_t maxMove = 16; // the longest row move: "\x1b[NNNH" and room
  static constexpr std::size_t maxLines = frameLines + 4; // a frame's lines, and room

  void Empty();

  // Puts marks, which are not frame text, into the line being put.
  void PutMarks(Marks put);

  // Puts the move to the start of row (counted from 0) as a mark.
  void PutMove(std::size_t row);

  // Offset in shown of the start of its line row.
  std::size_t LineStart(std::size_t row) const { return row == 0 ? 0 : shownEnd[row - 1]; }

  // Writes what was put, lineEnd put before the newline that ends it, if
  // one does, and starts the next line empty.
  bool WriteLine();

  Writer write;
  const char *lineEnd = nullptr; // put before the newline ending each line, or none
  const char *rowMove = nullptr; // the format of a move to a row's start, or none
  char line[256]{};              // the line being put, written at its end
  std::size_t marks = 0;         // leading bytes of line that are marks, not frame
  Writing writing = writeWhole;  // how much of the frame being drawn is written
  int mendRow = -1;              // the row written whatever the screen shows, or -1
  std::size_t nextRow = 0;       // the row the cursor is at the start of, in this frame
  bool wrote = false;            // some of the frame being drawn was written
  bool midLine = false;          // the last flush ended inside a line
  // A frame's lines and its newlines, the score of up to 11 digits, and room.
  char drawn[frameLines * (frameColumns + 1) + 52]{}; // the frame being drawn, as flushed so far
  std::size_t drawnLength = 0;                        // bytes in drawn
  std::size_t drawnLines = 0;                         // whole lines in drawn
  char kept[sizeof drawn]{};                          // the last frame drawn whole
  std::size_t keptLength = 0;                         // bytes in kept
  char shown[sizeof drawn]{};       // the frame last written, which the screen shows
  std::size_t shownEnd[maxLines]{}; // offset in shown past each of its lines
  std::size_t shownLines = 0;       // lines in shown; 0 when the screen may show anything
};
