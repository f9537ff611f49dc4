// What a terminal has taken in of the game's writes, learnt from the
// terminal itself, and so when the next frame may go out: the POSIX layer's
// pace on a terminal that can fall behind (across ssh, in tmux, on a serial
// line). Plain logic on the times it is given, so that the tests can drive
// it; async-signal-safe, since the layer's stop handler uses it.
//
// Every write of the game's ends with the cursor parked below the frame, on
// parkRow, at a column of its own (a tag, taken in turn), moved there from
// the last park where the cursor is known to be at one (ParkStep), so that
// whatever else moves the cursor leaves it off every park. A request is
// the cursor position report, written at the start of a write, before
// anything moves the cursor, or alone. Its answer is where the cursor was:
// the park of the last write before it. So an answer names the write that the
// terminal has taken in, whichever answers came before it or were lost, and
// an answer that names no park says that something else moved the cursor:
// another program wrote on the screen. No key sends a position report of
// parkRow.
//
// The frames in flight are bounded by how long they take to show. While the
// answers come about as soon as they can (base: the least time an answer
// has taken, and the spread that the answers with no write before them
// showed over it: a terminal that takes its input in batches, at its own
// frame rate, answers at its next batch), every frame goes out, and a
// request every few frames is enough. Once one comes late (more than a
// quarter, the spread and 20 ms over base),
// the terminal is behind: its link takes less than the frames bring, as a
// serial line does, or is congested. Then each write is asked about, and
// the writes in flight are held to what goes through in a round trip, and
// one more (one at a time on a serial line, a few over a slow network), so
// that no queue of frames stands before the terminal, until a write goes
// through in half a frame's time again. An answer merely lost, while the
// others come in time, holds nothing back: the write is asked about again.
// A terminal that stops answering gets a frame a second.
#pragma once

#include "terminal.h"

class FramePace {
public:
  static constexpr int tags = minColumns;    // parks in turn: the narrowest terminal's columns
  static constexpr int parkRow = belowFrame; // the row below the frame, counted from 1

  // A request at least this often while the answers come in time: one every
  // 4 frames.
  static constexpr long long askEveryNs = 40000000LL;
  // A terminal that answers none of the requests of this long is asked no
  // more; no frame is kept back longer than this, answered or not.
  static constexpr long long answerWaitNs = 1000000000LL;
  // Before a first answer, no frame is kept back longer than this.
  static constexpr long long firstWaitNs = 50000000LL;
  // A terminal that has answered nothing for this long, though asked, may
  // have stalled.
  static constexpr long long stalledNs = answerWaitNs / 4;
  // A pause in the writes at least this long: three frames.
  static constexpr long long pauseNs = 30000000LL;

  // Asking begins, or, with ask false, does not happen at all.
  void Start(bool ask);

  // The screen was taken again or drawn on by the game outside its writes:
  // the cursor is no longer at a known park, so the next write asks
  // nothing. Requests still unanswered stay so, unless dropped is set (the
  // terminal was given back, and their answers read or lost with it).
  void Forget(bool dropped);

  bool Asking() const { return asking; }

  // Whether the terminal has answered a request, and is still asked.
  bool Answered() const { return asking && answered; }

  // Whether the terminal takes the frames as they come.
  bool KeepingUp() const { return !behind; }

  // Whether the frame about to be drawn is to be kept back: see above. A
  // terminal that has answered nothing for answerWaitNs is asked no more.
  bool Behind(long long now);

  // Whether a request is to be written now: at the start of the frame about
  // to be drawn, or, after a frame, alone. The last write is asked about
  // once, and again only once that answer is taken to be lost; while the
  // terminal is behind, each write is asked about as it goes out.
  bool Due(long long now) const;

  // Whether a frame that goes out now is to begin with a request, due or
  // not: after a pause in the writes, when another program's text lands,
  // and the frame's own moves would hide it.
  bool AfterPause(long long now) const;

  // Whether the request due asks again about the last write: it is then to
  // come alone, after a park of its own, so that each request unanswered
  // expects a park of its own and an answer names one request.
  bool Again() const { return waiting > 0 && At(waiting - 1).expects == tag; }

  // The column (from 1) that the next write parks the cursor at.
  int NextPark() const { return Next() + 1; }

  // How many columns the next park is to the right of the last (to the left
  // if below 0), where the cursor is unless something else moved it; 0 when
  // it is not known to be at one. A park so made from the last leaves the
  // cursor off every park if something did, and the next request finds it.
  int ParkStep() const { return parked ? Next() - tag : 0; }

  // A write went out, beginning with a request if asked; parked, it ended
  // with the cursor at NextPark(). A park alone, for a request asked again,
  // is no frame.
  void Wrote(long long now, bool asked, bool park, bool frame = true);

  // The terminal reports its cursor at row and column: the answer to the
  // oldest request, or to a later one with the ones before it lost. False
  // when it names no park a request expects: something else moved the
  // cursor, and the screen may show anything. A terminal's reports count
  // from 1, or, on some, from 0, the same for both, which the first answer
  // that names a park only so shows.
  bool Answer(long long now, int row, int column);

  // What the terminal's reports count from, as far as its answers show: 1,
  // or 0.
  int ReportsFrom() const { return reportsFrom; }

  // Requests written whose answers may still come.
  int Waiting() const { return waiting; }

  // How long the answer to a request written now may take before it is
  // taken for lost.
  long long AnswerWait() const { return answered ? LossWait() : answerWaitNs; }

  // The time by which the answers still to come should all have come, or
  // be given up on, when the terminal is given back at now. A terminal that
  // has answered nothing for stalledNs may have stalled, taking in nothing,
  // and answer all its requests at once when it goes on: it has a loss time
  // from now to show that it has, and a loss time from each answer. One
  // that merely lost an answer or two is not waited for longer.
  long long AnswersDue(long long now) const;

private:
  struct Request {
    long long at; // when it was written
    int expects;  // the tag of the park it should find the cursor at
    int ahead;    // writes before it not known to be taken in; -1 if not known
  };

  int Next() const { return (tag + 1) % tags; }
  const Request &At(int i) const { return requests[(first + i) % tags]; }
  const Request &Oldest() const { return At(0); }

  // A request went out at now, expecting the park of tag.
  void Ask(long long now);
  // The count oldest requests are answered or given up on.
  void Drop(int count);

  // An answer came at now after rtt, with ahead writes before its request
  // (-1: how many is not known). The least time an answer has taken is the
  // base: the link's round trip with nothing before the request, since the
  // answers with writes before them take longer the more they had (a base
  // that followed them would let the queue grow with it). The spread is
  // what the answers with no write before them took over the base: no
  // queue of the game's delayed them, but the terminal, which may take its
  // input in batches, or the link. What an answer took over both, by the
  // writes before it, is what a write takes to go through. Behind from a
  // late answer on, until a write goes through in half a frame's time.
  void Took(long long now, long long rtt, int ahead);

  // Writes not yet known to be taken in.
  int InFlight() const { return (tag - taken + tags) % tags; }
  // The writes in flight at most while behind: as many as go through in a
  // round trip, and one more, so that the link is never idle and no queue
  // stands before the terminal.
  int Window() const;

  long long Base() const { return least; }
  // An answer later than this after its request found a queue before it:
  // later than the base, the spread of the answers and some; before the
  // first answer, one later than firstWaitNs may never come.
  long long Bound() const {
    return answered ? Base() + Base() / 4 + spread + 20000000LL : firstWaitNs;
  }
  // A request unanswered this long is taken to be lost. On a line that is
  // behind an answer takes as long as the writes before it, which differ (a
  // turn, a row mended), so it is given longer there.
  long long LossWait() const;
  // How long a lost request waits to be asked again: its loss time, or,
  // while the terminal answers nothing, half as long as it has not, up to
  // answerWaitNs. A terminal that has stopped taking in (a stalled link)
  // answers every request at once when it goes on, maybe after the game has
  // given it back, so few are to pile up before it.
  long long AskAgainWait(long long now) const;
  // Whether r's answer is taken to be lost by now.
  bool Lost(const Request &r, long long now) const;

  static constexpr long long never = 1LL << 60;
  // The most spread taken for the terminal's way: one that takes its input
  // in batches, at its own frame rate (every 16 to 40 ms), may hold a
  // request that long before it answers, and the game takes up to a frame
  // to read the answer.
  static constexpr long long drawWaitNs = 50000000LL;
  // The writes after a pause that are each asked about: frames that come
  // after a still head may be more than the line carries, and it is learnt
  // before a queue of them stands.
  static constexpr int probeWrites = 4;

  bool asking = false;          // writes may carry requests
  bool answered = false;        // the terminal has answered one
  bool behind = false;          // an answer came late, and none well in time since
  bool parked = false;          // the cursor is at the park of tag
  int tag = tags - 1;           // the park of the last write
  int taken = -1;               // the park the last answer named
  Request requests[tags]{};     // the requests unanswered, oldest first from first
  int first = 0, waiting = 0;   // where they start in requests, and how many
  int probes = 0;               // writes after a pause still to be asked about
  long long firstAsked = 0;     // when the first request was written
  long long lastAsked = -never; // when the last one was
  long long lastFrame = 0;      // when the last parked write went out
  long long lastAnswer = 0;     // when the last answer came
  long long lastRtt = 0;        // how long the last answer took
  long long perWrite = -1;      // what a write takes to go through, or -1
  long long least = never;      // the least time an answer has taken
  long long spread = 0;         // the most an answer with no write before it took over that
  int reportsFrom = 1;          // the row and column that the terminal's reports count from
};
