/*
 * Turns the times and cursor reports it is handed into two decisions: whether a frame is kept
 * back, and whether a request goes out. Wrote advances the park's tag and queues requests in a
 * ring; Answer matches a report to one of them, and Took updates the estimates that Behind, Due
 * and the waits rest on. Wrote has to be told of each parked write, or the tag and the real cursor
 * part.
 */
#include "frame_pace.h"

void FramePace::Start(bool ask) {
  *this = FramePace{};
  asking = ask;
}

void FramePace::Forget(bool dropped) {
  parked = false;
  if (dropped)
    waiting = 0;
}

bool FramePace::Behind(long long now) {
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
  // answer may come, from a terminal that answers: the answer would name
  // two writes.
  if (answered && waiting > 0 && Next() == Oldest().expects && !Lost(Oldest(), now))
    return true;
  int late = 0;
  for (int i = 0; i < waiting; i++)
    late += now - At(i).at > Bound() ? 1 : 0;
  if (!answered)
    return late > 0 && now - lastFrame < firstWaitNs;
  // Without a known park in taken the writes in flight can't be counted, so the frame waits.
  if (behind)
    return taken < 0 || InFlight() >= Window();
  // The answers have stopped coming; or, while the frames after a pause
  // are asked about, the line is slower than they come.
  return late >= (probes > 0 ? 1 : 2);
}

bool FramePace::Due(long long now) const {
  if (!asking || !parked)
    return false;
  if (Again()) {
    const long long wait = AskAgainWait(now);
    return now - At(waiting - 1).at > wait && now - lastAsked > wait;
  }
  if (behind || probes > 0) // each write asked about once, as it goes out
    return taken != tag;
  return now - lastAsked >= askEveryNs;
}

bool FramePace::AfterPause(long long now) const {
  return asking && parked && answered && now - lastFrame >= pauseNs;
}

void FramePace::Wrote(long long now, bool asked, bool park, bool frame) {
  // Ask runs before tag moves on, because the request leads the write and finds the cursor at the
  // previous park.
  if (asked)
    Ask(now);
  if (park) {
    if (waiting > 0 && Next() == Oldest().expects)
      Drop(1); // lost, or Behind would have kept it back
    // The tag is about to be used again: left in taken, it would make InFlight 0 and pass the new
    // write off as taken in.
    if (taken == Next())
      taken = -1;
    tag = Next();
    parked = true;
    if (frame) {
      probes = now - lastFrame >= pauseNs && answered ? probeWrites : probes - (probes > 0);
      lastFrame = now;
    }
  }
}

bool FramePace::Answer(long long now, int row, int column) {
  if (waiting == 0)
    return true;
  for (int k = 0; k < 2; k++) {
    const int from = k == 0 ? reportsFrom : 1 - reportsFrom;
    // For expects 4, a terminal counting from 1 reports column 5, one counting from 0 column 4.
    for (int i = 0; i < waiting; i++)
      if (row + 1 - from == parkRow && column + 1 - from == At(i).expects + 1) {
        reportsFrom = from;
        taken = At(i).expects;
        Took(now, now - At(i).at, At(i).ahead);
        Drop(i + 1);
        return true;
      }
  }
  Drop(1);
  parked = false;
  return false;
}

long long FramePace::AnswersDue(long long now) const {
  if (waiting == 0)
    return 0;
  if (!answered)
    return firstAsked + answerWaitNs;
  long long due = At(waiting - 1).at + LossWait();
  if (due > lastAsked + answerWaitNs)
    due = lastAsked + answerWaitNs;
  const long long heard = now - lastAnswer > stalledNs ? now : lastAnswer;
  return due > heard + LossWait() ? due : heard + LossWait();
}

void FramePace::Ask(long long now) {
  // In a full ring the new request would land on the oldest, so that one is given up first.
  if (waiting == tags)
    Drop(1);
  requests[(first + waiting) % tags] = {now, tag, taken < 0 ? -1 : InFlight()};
  waiting++;
  lastAsked = now;
  if (firstAsked == 0)
    firstAsked = now;
}

void FramePace::Drop(int count) {
  first = (first + count) % tags;
  waiting -= count;
}

void FramePace::Took(long long now, long long rtt, int ahead) {
  answered = true;
  lastAnswer = now;
  lastRtt = rtt;
  if (rtt < least)
    least = rtt;
  if (ahead == 0 && rtt - Base() > spread)
    spread = rtt - Base() < drawWaitNs ? rtt - Base() : drawWaitNs;
  if (ahead > 0) {
    // With base 20 ms, spread 5 ms and 4 writes ahead, an answer after 65 ms gives 10 ms a write;
    // an earlier 2 ms then becomes 4 ms.
    const long long each = (rtt > Base() + spread ? rtt - Base() - spread : 0) / ahead;
    perWrite = perWrite < 0 ? each : (3 * perWrite + each) / 4;
  }
  // An answer in time while writes still take 5 ms or more leaves behind as it was.
  if (rtt > Bound())
    behind = true;
  else if (perWrite >= 0 && perWrite < 5000000LL)
    behind = false;
}

int FramePace::Window() const {
  // The 1 ms floor also covers an unknown perWrite of -1. Base 40 ms at 10 ms a write allows 5
  // writes; InFlight can't exceed tags - 1, hence the cap.
  const long long each = perWrite > 1000000LL ? perWrite : 1000000LL;
  const long long writes = 1 + Base() / each;
  return writes < tags - 1 ? static_cast<int>(writes) : tags - 1;
}

long long FramePace::LossWait() const {
  // A Bound of 45 ms and a quicker last answer give 110 ms, or 200 ms while behind.
  const long long wait = (behind ? 4 : 2) * (lastRtt > Bound() ? lastRtt : Bound()) + 20000000LL;
  return wait < answerWaitNs ? wait : answerWaitNs;
}

long long FramePace::AskAgainWait(long long now) const {
  const long long silent = (now - (answered ? lastAnswer : firstAsked)) / 2;
  const long long wait = silent > LossWait() ? silent : LossWait();
  return wait < answerWaitNs ? wait : answerWaitNs;
}

bool FramePace::Lost(const Request &r, long long now) const {
  return now - r.at > (answered ? LossWait() : answerWaitNs);
}
