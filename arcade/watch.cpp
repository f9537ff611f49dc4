#include "watch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "broadcast.h"
#include "places.h"
#include "settings.h"
#include "user.h"

namespace {

constexpr int gamesMax = 1000;                // games listed, the lowest numbers first
constexpr long long refreshNs = 1000000000LL; // how often the list is read again
constexpr long long welcomeNs = 2000000000LL; // how long a game's gate may take to say '+' or '-'
constexpr int behindRequests = 2; // the game's requests unanswered that make a watcher behind

// What the gate of a game being played says of it.
struct Listed {
  long number;    // its place's number, from 0; shown from 1
  long long ageS; // how long it has been played
  long score;
  long watchers;
};

Listed games[gamesMax]; // the games being played, by number
int gameCount;          // how many of games there are
char typed[8];          // the number typed on the list so far
char note[128];         // a line the list shows below the games, or ""
char drawn[8192];       // the list as last drawn
long long lastKey;      // when the watcher last typed a key
long long idleNs;       // how long the session may go without a key
Input input;            // what the watcher's terminal sent last

// The packet of the game not yet all taken by the watcher's terminal, with
// room for the line put below the game's last frame:
// packet[packetFrom, packetTo).
char packet[frameMax + 128];
std::size_t packetFrom, packetTo;

// The game being watched: its connection, and what its packets have asked
// of the watcher's terminal.
int shown = -1;  // the connection to the game's gate
long long taken; // when the watcher's terminal last took some of packet
bool over;       // the game has ended, and its last frame is shown
int unanswered;  // the game's requests the watcher's terminal has not answered
long long asked; // when the oldest of them went out, or -1

// Reads which games are being played now: those whose description is there
// and whose gate is running.
void ReadGames() {
  gameCount = 0;
  DIR *dir = opendir(settings.run);
  if (dir == nullptr)
    return;
  const long long nowS = MonotonicNs() / 1000000000LL;
  while (const struct dirent *entry = readdir(dir)) {
    long number = -1;
    bool about = false;
    if (gameCount == gamesMax || !ShownName(entry->d_name, number, about) || !about || number < 0)
      continue;
    char path[4096], text[128] = "";
    std::snprintf(path, sizeof path, "%s/%s", settings.run, entry->d_name);
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
      continue;
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    long pid = 0, score = 0, watchers = 0;
    long long startedS = 0;
    if (n <= 0 || std::sscanf(text, "%ld %lld %ld %ld", &pid, &startedS, &score, &watchers) != 4 ||
        pid <= 0 || (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM))
      continue; // left by a gate killed outright
    games[gameCount++] = {number, std::max(0LL, nowS - startedS), score, watchers};
  }
  closedir(dir);
  std::sort(games, games + gameCount,
            [](const Listed &a, const Listed &b) { return a.number < b.number; });
}

// Writes text (lines ending in '\n') in place of what the screen shows, in
// one piece: false when the watcher's terminal has not taken it within
// silentNs.
bool DrawScreen(const char *text) {
  static char out[sizeof drawn * 2];
  std::size_t length = 0;
  const auto add = [&](const char *part, std::size_t n) {
    n = std::min(n, sizeof out - length);
    std::memcpy(out + length, part, n);
    length += n;
  };
  add(syncBegin, std::strlen(syncBegin));
  add(cursorHome, std::strlen(cursorHome));
  for (const char *line = text; *line != '\0';) {
    const char *end = std::strchr(line, '\n');
    add(line, static_cast<std::size_t>(end - line));
    add(eraseLineEnd, std::strlen(eraseLineEnd));
    add("\r\n", 2);
    line = end + 1;
  }
  add(eraseBelow, std::strlen(eraseBelow));
  add(syncEnd, std::strlen(syncEnd));
  return Put(out, length, silentNs);
}

// Adds piece to text[0, length), as much as fits in size.
void Add(char *text, std::size_t size, std::size_t &length, const char *piece) {
  const std::size_t n = std::min(std::strlen(piece), size - 1 - length);
  std::memcpy(text + length, piece, n);
  length += n;
  text[length] = '\0';
}

// Draws the list, if it differs from the one drawn last or force: false
// when the watcher's terminal did not take it.
bool DrawList(bool force) {
  struct winsize size {};
  int rows = 24;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0)
    rows = size.ws_row;
  char text[sizeof drawn], line[256];
  std::size_t length = 0;
  Add(text, sizeof text, length, "wraptail: the games being played now\n\n");
  if (gameCount == 0)
    Add(text, sizeof text, length, "No game is being played now.\n");
  const int room = std::max(1, rows - 7);
  for (int i = 0; i < gameCount && i < room; i++) {
    std::snprintf(line, sizeof line, "%4ld  played %lld:%02lld  score %ld  watched by %ld\n",
                  games[i].number + 1, games[i].ageS / 60, games[i].ageS % 60, games[i].score,
                  games[i].watchers);
    Add(text, sizeof text, length, line);
  }
  if (gameCount > room) {
    std::snprintf(line, sizeof line, "      and %d more\n", gameCount - room);
    Add(text, sizeof text, length, line);
  }
  std::snprintf(line, sizeof line,
                "\n%s\nType a game's number and Enter to watch it; q leaves.\n> %s\n", note, typed);
  Add(text, sizeof text, length, line);
  if (!force && std::strcmp(text, drawn) == 0)
    return true;
  std::memcpy(drawn, text, length + 1);
  return DrawScreen(text);
}

// Reads what the watcher's terminal has sent into input, a key noted as
// the session's last; false once the watcher's side has gone.
bool WatcherInput() {
  if (!ReadInput(input))
    return false;
  if (input.keyCount > 0)
    lastKey = MonotonicNs();
  return true;
}

// Connects to the game shown as number (from 1): its socket, or -1 with
// note saying why not.
int Connect(long number) {
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  ShownPath(address.sun_path, sizeof address.sun_path, number - 1, "");
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  char welcome = 0;
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
      Ready(fd, POLLIN, welcomeNs) && recv(fd, &welcome, 1, MSG_DONTWAIT) == 1 && welcome == '+') {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
  }
  if (welcome == '-')
    std::snprintf(note, sizeof note, "Game %ld has as many watchers as it takes; try another.",
                  number);
  else
    std::snprintf(note, sizeof note, "No game %ld is being played now.", number);
  if (fd >= 0)
    close(fd);
  return -1;
}

// Why the session ends now, whatever it shows: hungUp, idle, or notEnded.
Ending Ended() {
  if (hangUps)
    return hungUp;
  if (MonotonicNs() >= lastKey + idleNs)
    return idle;
  return notEnded;
}

// Why watching the game ends now: as Ended, or gone once the watcher's
// terminal has taken nothing of a packet, or answered none of the game's
// requests, for silentNs.
Ending WatchingEnds(long long now) {
  const Ending ending = Ended();
  if (ending != notEnded)
    return ending;
  if ((packetFrom < packetTo && now >= taken + silentNs) || (asked >= 0 && now >= asked + silentNs))
    return gone;
  return notEnded;
}

// When WatchingEnds may next end it, if nothing comes before.
long long WatchingWakeNs() {
  long long wake = lastKey + idleNs;
  if (packetFrom < packetTo)
    wake = std::min(wake, taken + silentNs);
  if (asked >= 0)
    wake = std::min(wake, asked + silentNs);
  return wake;
}

// Takes what the watcher's terminal sent: its answers to the game's
// requests, and its keys: q, or any key once the game has ended, goes back
// to the list (left). hungUp once the watcher's side has gone.
Ending OnWatcherKeys() {
  if (!WatcherInput())
    return hungUp;
  if (input.answers > 0) {
    unanswered = std::max(0, unanswered - input.answers);
    asked = unanswered > 0 ? MonotonicNs() : -1;
  }
  if (input.keyCount > 0 && (over || std::memchr(input.keys, 'q', input.keyCount) != nullptr))
    return left;
  return notEnded;
}

// Takes the game's next packet into packet: what the game's player's
// terminal gets, but what follows the game leaving its screen, and nothing
// while the watcher's terminal is behind; once the game has ended, a line
// that says so below its last frame.
void OnPacket() {
  const ssize_t n = recv(shown, packet, frameMax, MSG_DONTWAIT);
  if (n > 0) {
    packetFrom = 0;
    packetTo = static_cast<std::size_t>(n);
    // What the game writes once it has left its screen is for its
    // player's own screen alone.
    const long leaving = ScreenLeftAt(packet, packetTo);
    if (leaving >= 0) {
      packetTo = static_cast<std::size_t>(leaving);
      over = true;
    }
    // A terminal that has not answered the game's last requests has not
    // shown what came before them: it is behind, and the game's output
    // is dropped until it has caught up, as the game itself does for
    // its player, so that nothing stands in a queue on its way. The
    // game mends its rows in turn, so the board is whole again within
    // a second of catching up.
    if (unanswered >= behindRequests)
      packetTo = 0;
    const int requests = RequestsIn(packet, packetTo);
    if (requests > 0 && unanswered == 0)
      asked = MonotonicNs();
    unanswered += requests;
    taken = MonotonicNs();
  } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
    over = true;
  }
  if (over) {
    char below[64];
    const int length = std::snprintf(below, sizeof below, cursorToRow, minRows + 1);
    const char end[] = "The game has ended. A key goes back to the list.";
    std::memcpy(packet + packetTo, below, static_cast<std::size_t>(length));
    packetTo += static_cast<std::size_t>(length);
    std::memcpy(packet + packetTo, end, sizeof end - 1);
    packetTo += sizeof end - 1;
  }
}

// Writes what the watcher's terminal takes now of packet: hungUp once the
// watcher's side has gone, notEnded otherwise.
Ending SendPacket() {
  if (packetFrom == packetTo)
    return notEnded;
  const ssize_t n = write(STDOUT_FILENO, packet + packetFrom, packetTo - packetFrom);
  if (n > 0) {
    packetFrom += static_cast<std::size_t>(n);
    taken = MonotonicNs();
  } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
    return hungUp;
  }
  return notEnded;
}

// Shows the game on fd until q, the game's end and a key after it, or the
// session's end.
Ending WatchGame(int fd) {
  Put(clearSequence, std::strlen(clearSequence), silentNs);
  shown = fd;
  packetFrom = packetTo = 0;
  taken = MonotonicNs();
  over = false;
  unanswered = 0;
  asked = -1;
  for (;;) {
    const long long now = MonotonicNs();
    Ending ending = WatchingEnds(now);
    if (ending != notEnded)
      return ending;
    const int ms = static_cast<int>((std::max(0LL, WatchingWakeNs() - now) + 999999) / 1000000);
    struct pollfd fds[4] = {{woken, POLLIN, 0},
                            {STDIN_FILENO, POLLIN, 0},
                            {packetFrom < packetTo || over ? -1 : shown, POLLIN, 0},
                            {packetFrom < packetTo ? STDOUT_FILENO : -1, POLLOUT, 0}};
    if (poll(fds, 4, ms) < 0 && errno != EINTR)
      return gone;
    if (fds[0].revents != 0)
      DrainWoken();
    if (fds[1].revents != 0 && (ending = OnWatcherKeys()) != notEnded)
      return ending;
    if (fds[2].revents != 0)
      OnPacket();
    if ((ending = SendPacket()) != notEnded)
      return ending;
  }
}

// The list, and each game chosen from it, until the session ends. As the
// list is read again, the watcher's terminal is asked where its cursor is,
// unless it has still to answer: one that takes nothing, and so answers
// nothing, is gone within silentNs, as while it watches a game.
Ending Choose() {
  long long readAt = 0;
  long long listAsked = -1; // when the list's request not answered yet went out, or -1
  for (;;) {
    const Ending ending = Ended();
    if (ending != notEnded)
      return ending;
    const long long now = MonotonicNs();
    if (listAsked >= 0 && now >= listAsked + silentNs)
      return gone;
    if (now >= readAt) {
      ReadGames();
      readAt = now + refreshNs;
      if (listAsked < 0) {
        listAsked = now;
        if (!Put(positionRequest, std::strlen(positionRequest), silentNs))
          return gone;
      }
    }
    if (resized) {
      resized = 0;
      if (!DrawList(true))
        return gone;
    }
    if (!DrawList(false))
      return gone;
    long long wake = std::min(readAt, lastKey + idleNs);
    if (listAsked >= 0)
      wake = std::min(wake, listAsked + silentNs);
    const long long wait = wake - now;
    struct pollfd fds[2] = {{woken, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>((std::max(0LL, wait) + 999999) / 1000000)) < 0 &&
        errno != EINTR)
      return gone;
    if (fds[0].revents != 0)
      DrainWoken();
    input.keyCount = 0;
    input.answers = 0;
    if (fds[1].revents != 0 && !WatcherInput())
      return hungUp;
    if (input.answers > 0)
      listAsked = -1;
    for (std::size_t i = 0; i < input.keyCount; i++) {
      const char key = input.keys[i];
      const std::size_t length = std::strlen(typed);
      if (key == 'q' || key == 'Q' || key == 3 || key == 4)
        return left;
      if (key >= '0' && key <= '9' && length + 1 < sizeof typed) {
        typed[length] = key;
        typed[length + 1] = '\0';
      } else if ((key == 127 || key == 8) && length > 0) {
        typed[length - 1] = '\0';
      } else if ((key == '\r' || key == '\n') && length > 0) {
        const long number = std::atol(typed);
        typed[0] = '\0';
        note[0] = '\0';
        const int fd = Connect(number);
        if (fd >= 0) {
          const Ending watched = WatchGame(fd);
          close(fd);
          if (watched != left)
            return watched;
          readAt = 0;
          listAsked = -1; // its answer was the game's view's
        }
        if (!DrawList(true))
          return gone;
        break; // keys typed on with Enter are the game's view's
      }
    }
  }
}

} // namespace

bool Watch(long, Ending &why) {
  idleNs = settings.idleS * 1000000000LL;
  Put(screenEnter, std::strlen(screenEnter), silentNs);
  Put(cursorHide, std::strlen(cursorHide), silentNs);
  lastKey = MonotonicNs();
  why = Choose();
  Put(screenLeave, std::strlen(screenLeave), farewellNs);
  Put(cursorShow, std::strlen(cursorShow), farewellNs);
  return true;
}
