// A player's gate shows its game to the arcade's watchers (watch.cpp), and
// whatever fails there fails for the watchers alone. The game in place N
// listens on the socket shown-N in the run folder (places.h), a
// sequenced-packet socket of the arcade's group, and describes itself in
// shown-N.about: its gate's pid, when it started (the monotonic clock's
// seconds), its score and how many watch it, one line, written anew (by a
// rename) as they change. Each watcher that connects is told '+' and then
// gets each of the game's reads, one packet each, as the player's terminal
// gets them; one over the game's limit is told '-' and let go.
//
// A watcher never holds the game up: a packet it has no room for is not
// sent to it, and the gate reads nothing a watcher sends. The game draws
// only what changed from one frame to the next, so it is asked (SIGWINCH,
// as a resized terminal does) to draw its next frame whole when a watcher
// comes, at most every redrawGapNs; a watcher that missed frames has its
// rows drawn again as the game mends one row every 50 ms, within a second.
#pragma once

#include <cstddef>

#include <poll.h>
#include <sys/types.h>

constexpr std::size_t frameMax = 1 << 16; // the most of a game's output read, and sent, at once
constexpr int broadcastPollMax = 21;      // the descriptors BroadcastPollFds may put

// BroadcastStart  the game in the place numbered number has started, as pid
// BroadcastPollFds puts in fds what the relay polls for the watchers (at
//                 most broadcastPollMax), and returns how many;
//                 BroadcastPolled acts on what came of them
// BroadcastDueNs  when BroadcastTick must run next, or -1
// BroadcastFrame  the game has written data[0, length), its score now score
// BroadcastEnd    the game has ended: its watchers are let go
void BroadcastStart(long number, pid_t pid);
int BroadcastPollFds(struct pollfd *fds);
void BroadcastPolled(const struct pollfd *fds, int count);
long long BroadcastDueNs();
void BroadcastTick(long long now);
void BroadcastFrame(const char *data, std::size_t length, long score);
void BroadcastEnd();
