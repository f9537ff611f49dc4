// The stream buffer that each of the three platform layers (POSIX, Windows,
// web) puts under std::cout while the game plays. Each flush is one call of
// the layer's writer, which notes a failure for the layer to act on at the
// frame's end. A frame is put between
// FrameBegins and FrameEnds, which take the layer's marks (escape sequences)
// that open and close it; a line's end can carry a mark of the layer's too.
// The plain text of every frame is kept as it passes, without the marks, so
// that the last frame drawn whole can be written again on the player's
// screen at the end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <streambuf>

class FrameStream : public std::streambuf {
public:
  // Writes text as one piece where the frames go; false if it did not.
  using Writer = bool (*)(const char *text, std::size_t length);

  // The longest mark a line's end can carry: a short escape sequence, such
  // as erase-to-end-of-line's three bytes.
  static constexpr std::size_t maxLineEnd = 8;

  explicit FrameStream(Writer writer) : write(writer) { Empty(); }

  // From now on a line that ends a flush has mark (at most maxLineEnd bytes)
  // put before its newline, in the same write; the kept frame stays plain.
  void EndLinesWith(const char *mark) { lineEnd = mark; }

  // Marks put in a row, in the order given.
  using Marks = std::initializer_list<const char *>;

  // A frame starts: the opening marks go out with its first line, and what
  // follows is the frame's text.
  void FrameBegins(Marks opening) {
    sync();
    drawnLength = 0;
    Put(opening);
  }

  // The frame put since FrameBegins has been flushed whole: it is the one
  // kept. Then the closing marks, if any, are written at once.
  void FrameEnds(Marks closing) {
    std::memcpy(kept, drawn, drawnLength);
    keptLength = drawnLength;
    Put(closing);
    sync();
  }

  // The last frame drawn whole, plain text with a newline ending each line.
  const char *Kept() const { return kept; }
  std::size_t KeptLength() const { return keptLength; }

protected:
  int overflow(int c) override {
    if (sync() != 0)
      return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof()))
      sputc(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }

  int sync() override {
    const std::size_t length = static_cast<std::size_t>(pptr() - pbase());
    const std::size_t copy = std::min(length - marks, sizeof drawn - drawnLength);
    std::memcpy(drawn + drawnLength, pbase() + marks, copy);
    drawnLength += copy;
    marks = 0;
    const std::size_t written = length + MarkLineEnd(length);
    Empty();
    return written == 0 || write(line, written) ? 0 : -1;
  }

private:
  void Empty() { setp(line, line + sizeof line - maxLineEnd); }

  // Puts marks, which are not frame text, into the line being put.
  void Put(Marks put) {
    for (const char *mark : put)
      sputn(mark, static_cast<std::streamsize>(std::strlen(mark)));
    marks = static_cast<std::size_t>(pptr() - pbase());
  }

  // Puts lineEnd before the newline that ends the length bytes in line, if
  // one does; how many bytes that added.
  std::size_t MarkLineEnd(std::size_t length) {
    if (lineEnd == nullptr || length == 0 || line[length - 1] != '\n')
      return 0;
    const std::size_t added = std::min(std::strlen(lineEnd), maxLineEnd);
    std::memcpy(line + length - 1, lineEnd, added);
    line[length - 1 + added] = '\n';
    return added;
  }

  Writer write;
  const char *lineEnd = nullptr; // put before the newline ending each line, or none
  char line[256]{};              // the line being put, written at its end
  std::size_t marks = 0;         // leading bytes of line that are marks, not frame
  // A frame is at most 19 lines of 22 glyphs and the score line.
  char drawn[512]{};           // the frame being drawn, as flushed so far
  std::size_t drawnLength = 0; // bytes in drawn
  char kept[sizeof drawn]{};   // the last frame drawn whole
  std::size_t keptLength = 0;  // bytes in kept
};
