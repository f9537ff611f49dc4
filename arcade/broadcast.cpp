#include "broadcast.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "log.h"
#include "places.h"
#include "settings.h"
#include "user.h"

namespace {

constexpr int watchersMax = broadcastPollMax - 1;
constexpr long long redrawGapNs = 250000000LL; // the least time between two asks to draw whole
static_assert(watchersMax >= watchersPerGameMost, "a poll entry for each watcher a game takes");

int listener = -1; // the socket watchers connect to, or -1 while the game is not shown
char socketPath[sizeof(sockaddr_un::sun_path)]; // its name
char aboutPath[4096];                           // the file that describes the game
int watchers[watchersMax];                      // each watcher's connection, -1 where there is none
int watching;                                   // how many of watchers are there
long perGame;                                   // the most watchers the game takes
pid_t game = -1;                                // the game, asked to draw a frame whole
long long startedS;       // when the game started, in the monotonic clock's seconds
long described;           // the score the game's description gives
long long redrawnAt = -1; // when the game was last asked to draw a frame whole, or -1
long long redrawDue = -1; // when it is to be asked again, or -1

// Writes the game's description anew; a watcher reads the old one or the
// new one, whole.
void Describe() {
  char next[sizeof aboutPath + 8], text[128];
  std::snprintf(next, sizeof next, "%s.new", aboutPath);
  const int n = std::snprintf(text, sizeof text, "%ld %lld %ld %d\n", static_cast<long>(getpid()),
                              startedS, described, watching);
  const int fd = open(next, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0 || write(fd, text, static_cast<std::size_t>(n)) != n || close(fd) != 0 ||
      rename(next, aboutPath) != 0) {
    Log("cannot describe the game for its watchers", aboutPath, errno);
    if (fd >= 0)
      unlink(next);
  }
}

// Asks the game to draw its next frame whole, now or once redrawGapNs has
// passed since it was last asked.
void Redraw(long long now) {
  if (redrawnAt >= 0 && now < redrawnAt + redrawGapNs) {
    redrawDue = redrawnAt + redrawGapNs;
    return;
  }
  kill(game, SIGWINCH);
  redrawnAt = now;
  redrawDue = -1;
}

void LetGo(int i) {
  close(watchers[i]);
  watchers[i] = -1;
  watching--;
  Describe();
}

// Takes the watchers waiting to connect, each told whether the game has
// room for it.
void Welcome() {
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
      return;
    int slot = -1;
    for (int i = 0; i < watchersMax && slot < 0; i++)
      if (watchers[i] < 0)
        slot = i;
    if (watching >= perGame || slot < 0 || send(fd, "+", 1, MSG_NOSIGNAL) != 1) {
      send(fd, "-", 1, MSG_NOSIGNAL);
      close(fd);
      continue;
    }
    watchers[slot] = fd;
    watching++;
    Describe();
    Redraw(MonotonicNs());
  }
}

} // namespace

void BroadcastStart(long number, pid_t pid) {
  std::fill(watchers, watchers + watchersMax, -1);
  perGame = settings.watchersPerGame;
  if (perGame == 0)
    return;
  game = pid;
  startedS = MonotonicNs() / 1000000000LL;
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  ShownPath(aboutPath, sizeof aboutPath, number, ".about");
  if (!ShownPath(address.sun_path, sizeof address.sun_path, number, "")) {
    Log("cannot show the game: too long a name", settings.run, 0);
    return;
  }
  std::memcpy(socketPath, address.sun_path, sizeof socketPath);
  // The place is this gate's, so whatever has its name was left by a gate
  // killed outright.
  unlink(socketPath);
  listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0 ||
      bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
      chmod(socketPath, 0660) != 0 || listen(listener, 8) != 0) {
    Log("cannot show the game", socketPath, errno);
    if (listener >= 0)
      close(listener);
    listener = -1;
    unlink(socketPath);
    return;
  }
  Describe();
}

int BroadcastPollFds(struct pollfd *fds) {
  if (listener < 0)
    return 0;
  fds[0] = {listener, POLLIN, 0};
  for (int i = 0; i < watchersMax; i++)
    fds[1 + i] = {watchers[i], POLLIN, 0};
  return broadcastPollMax;
}

void BroadcastPolled(const struct pollfd *fds, int count) {
  if (count == 0)
    return;
  // A watcher sends nothing; what comes is read and dropped, and an end or
  // an error lets it go.
  for (int i = 0; i < watchersMax; i++) {
    if (watchers[i] < 0 || fds[1 + i].revents == 0)
      continue;
    char drop[256];
    const ssize_t n = recv(watchers[i], drop, sizeof drop, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
      LetGo(i);
  }
  if ((fds[0].revents & POLLIN) != 0)
    Welcome();
}

long long BroadcastDueNs() { return redrawDue; }

void BroadcastTick(long long now) {
  if (redrawDue >= 0 && now >= redrawDue)
    Redraw(now);
}

void BroadcastFrame(const char *data, std::size_t length, long score) {
  if (listener < 0)
    return;
  if (score != described) {
    described = score;
    Describe();
  }
  for (int i = 0; i < watchersMax; i++) {
    if (watchers[i] < 0)
      continue;
    // A packet the watcher has no room for is dropped; it is behind.
    if (send(watchers[i], data, length, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN &&
        errno != ENOBUFS)
      LetGo(i);
  }
}

void BroadcastEnd() {
  if (listener < 0)
    return;
  unlink(socketPath);
  unlink(aboutPath);
  close(listener);
  listener = -1;
  for (int &fd : watchers)
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
  watching = 0;
}
