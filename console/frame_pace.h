// What a terminal has taken in of the game's writes, learnt from the
// terminal itself, and so when the next frame may go out: the POSIX layer's
// pace on a terminal that can fall behind (across ssh, in tmux, on a serial
// line). Plain logic on the times it is given, so that the tests can drive
// it; async-signal-safe, since the layer's stop handler uses it.
//
// Every write of the game's ends with the cursor parked below the frame, on
// parkRow, at a column of its own (a tag, taken in turn); a request is the
// cursor position report, written at the start of a write, before anything
// moves the cursor, or alone. Its answer is where the cursor was: the park
// of the last write before it. So an answer names the write that the
// terminal has taken in, whichever answers came before it or were lost, and
// an answer that names no park says that something else moved the cursor:
// another program wrote on the screen. No key sends a position report of
// parkRow.
//
// The frames in flight are bounded by time: how long answers take when the
// terminal keeps up (base: the least of the last ones) and a little more. A
// frame is kept back while a request is unanswered for longer than that and
// the last answer came late too, so that a terminal slower than the frames
// (a serial line) holds no queue of them; an answer merely lost, while the
// others come in time, holds nothing back.
#pragma once

class FramePace {
public:
  static constexpr int tags = 22;   // parks in turn: the columns of the narrowest terminal
  static constexpr int parkRow = 21; // the row below the frame, counted from 1

  // A request at least this often while the answers come in time: one every
  // 4 frames.
  static constexpr long long askEveryNs = 40000000LL;
  // A terminal that answers none of the requests of this long is asked no
  // more; no frame is kept back longer than this, answered or not.
  static constexpr long long answerWaitNs = 1000000000LL;
  // Before a first answer, no frame is kept back longer than this.
  static constexpr long long firstWaitNs = 50000000LL;

  // Asking begins, or, with ask false, does not happen at all.
  void Start(bool ask) {
    *this = FramePace{};
    asking = ask;
  }

  // The screen was taken again or drawn on by the game outside its writes:
  // the cursor is no longer at a known park, so the next write asks
  // nothing. Requests still unanswered stay so, unless dropped is set (the
  // terminal was given back, and their answers read or lost with it).
  void Forget(bool dropped) {
    parked = false;
    if (dropped)
      waiting = 0;
  }

  bool Asking() const { return asking; }

  // Whether the frame about to be drawn is to be kept back: see above. A
  // terminal that has answered nothing for answerWaitNs is asked no more.
  bool Behind(long long now) {
    if (!asking)
      return false;
    if (!answered && waiting > 0 && now - firstAsked >= answerWaitNs) {
      asking = false;
      waiting = 0;
      return false;
    }
    if (now - lastFrame >= answerWaitNs)
      return false;
    // A park that the oldest request expects is not taken again while its
    // answer may come: the answer would name two writes.
    if (waiting > 0 && Next() == Oldest().expects && !Overdue(Oldest(), now))
      return true;
    const Request *late = nullptr;
    for (int i = 0; i < waiting && late == nullptr; i++)
      if (!Overdue(At(i), now))
        late = &At(i);
    if (late == nullptr || now - late->at <= Bound())
      return false;
    if (!answered)
      return now - lastFrame < firstWaitNs;
    return Slow();
  }

  // Whether the next write is to begin with a request (or, if no frame is
  // written, to be one alone).
  bool Due(long long now) const {
    if (!asking || !parked)
      return false;
    if (now - lastAsked >= askEveryNs || (answered && Slow()))
      return true;
    // Its answer lost, or late: asked again, no more often than it should
    // take.
    return waiting > 0 && now - At(waiting - 1).at > Bound() && now - lastAsked > Bound();
  }

  // The column (from 1) that the next write parks the cursor at.
  int NextPark() const { return Next() + 1; }

  // A write went out, beginning with a request if asked; parked, it ended
  // with the cursor at NextPark().
  void Wrote(long long now, bool asked, bool park) {
    if (asked)
      Ask(now);
    if (park) {
      if (waiting > 0 && Next() == Oldest().expects)
        Drop(1); // overdue, or Behind would have kept it back
      tag = Next();
      parked = true;
      lastFrame = now;
    }
  }

  // The terminal reports its cursor at row and column, both from 1: the
  // answer to the oldest request, or to a later one with the ones before it
  // lost. False when it names no park a request expects: something else
  // moved the cursor, and the screen may show anything.
  bool Answer(long long now, int row, int column) {
    if (waiting == 0)
      return true;
    for (int i = 0; i < waiting; i++)
      if (row == parkRow && column == At(i).expects + 1) {
        Took(now, now - At(i).at);
        Drop(i + 1);
        return true;
      }
    Drop(1);
    return false;
  }

  // Requests written whose answers may still come.
  int Waiting() const { return waiting; }

  // The time by which the answers still to come should all have come, or
  // given up on: a terminal's answer takes a round trip.
  long long AnswersDue() const {
    if (waiting == 0)
      return 0;
    if (!answered)
      return firstAsked + answerWaitNs;
    const long long due = At(waiting - 1).at + LossWait();
    return due < lastAsked + answerWaitNs ? due : lastAsked + answerWaitNs;
  }

private:
  struct Request {
    long long at; // when it was written
    int expects;  // the tag of the park it should find the cursor at
  };

  int Next() const { return (tag + 1) % tags; }
  const Request &At(int i) const { return requests[(first + i) % tags]; }
  const Request &Oldest() const { return At(0); }

  void Ask(long long now) {
    if (waiting == tags)
      Drop(1);
    requests[(first + waiting) % tags] = {now, tag};
    waiting++;
    lastAsked = now;
    if (firstAsked == 0)
      firstAsked = now;
  }

  void Drop(int count) {
    first = (first + count) % tags;
    waiting -= count;
  }

  // An answer came after rtt: the least of the last two seconds' is the
  // base, so that it follows a link that has changed.
  void Took(long long now, long long rtt) {
    answered = true;
    lastRtt = rtt;
    if (now - windowStart >= 1000000000LL) {
      previousLeast = least;
      least = rtt;
      windowStart = now;
    }
    if (rtt < least)
      least = rtt;
  }

  long long Base() const { return least < previousLeast ? least : previousLeast; }
  // An answer later than this after its request found a queue before it;
  // before the first answer, one later than firstWaitNs may never come.
  long long Bound() const {
    return answered ? Base() + Base() / 4 + 20000000LL : firstWaitNs;
  }
  bool Slow() const { return lastRtt > Bound(); }
  // A request unanswered this long is taken to be lost.
  long long LossWait() const {
    const long long wait = 2 * (lastRtt > Bound() ? lastRtt : Bound()) + 20000000LL;
    return wait < answerWaitNs ? wait : answerWaitNs;
  }
  bool Overdue(const Request &r, long long now) const {
    return now - r.at > (answered ? LossWait() : answerWaitNs);
  }

  static constexpr long long never = 1LL << 60;

  bool asking = false;              // writes may carry requests
  bool answered = false;            // the terminal has answered one
  bool parked = false;              // the cursor is at the park of tag
  int tag = tags - 1;               // the park of the last write
  Request requests[tags]{};         // the requests unanswered, oldest first from first
  int first = 0, waiting = 0;       // where they start in requests, and how many
  long long firstAsked = 0;         // when the first request was written
  long long lastAsked = -never;     // when the last one was
  long long lastFrame = 0;          // when the last parked write went out
  long long lastRtt = 0;            // how long the last answer took
  long long least = never;          // the least answer time since windowStart
  long long previousLeast = never;  // the least in the second before that
  long long windowStart = -never;   // when the present second of answers began
};
