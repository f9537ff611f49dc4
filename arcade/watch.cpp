// A watcher's session, the gate of the account watch: the list of the games
// being played now, kept current, and the game chosen by its number shown
// live, as its player's terminal gets it (shown.cpp sends it). Nothing the
// watcher types or its terminal answers goes to a game: its gate reads
// nothing from its watchers. The session has a screen of its own (the
// terminal's alternate screen), and the terminal is given back as found.
//
// On the list, a game's number and Enter watch it, q leaves. Watching, q
// goes back to the list; once the game has ended its last frame stays, with
// a line below it, until a key goes back to the list. A terminal that has
// not answered the game's last requests is behind, and gets none of the game
// until it has caught up. A session with no key for the idle time, or whose
// terminal takes or answers nothing for silentNs, ends.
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
#include <termios.h>
#include <unistd.h>

#include "gate.h"

namespace {

const char full[] = "wraptail: the arcade has as many watchers as it takes; try again in a minute.";
const char tooMany[] = "wraptail: too many watchers from your address; try again when one leaves.";

constexpr int gamesMax = 1000;                // games listed, the lowest numbers first
constexpr long long refreshNs = 1000000000LL; // how often the list is read again
constexpr long long welcomeNs = 2000000000LL; // how long a game's gate may take to say '+' or '-'
constexpr int behindRequests = 2; // the game's requests unanswered that make a watcher behind

// What the gate of a game being played says of it.
struct Shown {
  long number;    // its place's number, from 0; shown from 1
  long long ageS; // how long it has been played
  long score;
  long watchers;
};

Shown games[gamesMax]; // the games being played, by number
int gameCount;         // how many of games there are
const char *folder;    // the places' folder, where the games are shown
char typed[8];         // the number typed on the list so far
char note[128];        // a line the list shows below the games, or ""
char drawn[8192];      // the list as last drawn
long long lastKey;     // when the watcher last typed a key
long long idleNs;      // how long the session may go without a key

// The packet of the game not yet all taken by the watcher's terminal, with
// room for the line put below the game's last frame:
// packet[packetFrom, packetTo).
char packet[frameMax + 128];
std::size_t packetFrom, packetTo;

// Reads which games are being played now: those whose description is there
// and whose gate is running.
void ReadGames() {
  gameCount = 0;
  DIR *dir = opendir(folder);
  if (dir == nullptr)
    return;
  const long long nowS = NowNs() / 1000000000LL;
  while (const struct dirent *entry = readdir(dir)) {
    long number = -1;
    char end[8] = "";
    if (gameCount == gamesMax || std::sscanf(entry->d_name, "shown-%ld.%7s", &number, end) != 2 ||
        std::strcmp(end, "about") != 0 || number < 0)
      continue;
    char path[4096], text[128] = "";
    std::snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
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
            [](const Shown &a, const Shown &b) { return a.number < b.number; });
}

// Writes text (lines ending in '\n') in place of what the screen shows, in
// one piece.
void Draw(const char *text) {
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
  Put(out, length, silentNs);
}

// Adds piece to text[0, length), as much as fits in size.
void Add(char *text, std::size_t size, std::size_t &length, const char *piece) {
  const std::size_t n = std::min(std::strlen(piece), size - 1 - length);
  std::memcpy(text + length, piece, n);
  length += n;
  text[length] = '\0';
}

// Draws the list, if it differs from the one drawn last or force.
void DrawList(bool force) {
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
    return;
  std::memcpy(drawn, text, length + 1);
  Draw(text);
}

// The watcher's keys that have come: how many, in keys (room for maxAnswer
// + 4096), and how many answers to the game's requests came with them in
// answers; -1 once the watcher's side has gone.
long Keys(char *keys, int &answers) {
  char data[4096];
  const ssize_t n = read(STDIN_FILENO, data, sizeof data);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
    return -1;
  std::size_t length = 0;
  answers = 0;
  if (n > 0)
    SeparateAnswers(data, static_cast<std::size_t>(n), keys, length, answers);
  if (length > 0)
    lastKey = NowNs();
  return static_cast<long>(length);
}

// Connects to the game shown as number (from 1): its socket, or -1 with
// note saying why not.
int Connect(long number) {
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s/shown-%ld", folder, number - 1);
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

// Why a watcher's session ends.
enum Ending { going, left, hungUp, idle, gone };

Ending Ended() {
  if (hangUps)
    return hungUp;
  if (NowNs() >= lastKey + idleNs)
    return idle;
  return going;
}

// Shows the game on fd until q, the game's end and a key after it, or the
// session's end.
Ending Show(int fd) {
  Put(clearSequence, std::strlen(clearSequence), silentNs);
  packetFrom = packetTo = 0;
  long long taken = NowNs(); // when the watcher's terminal last took some of packet
  bool over = false;         // the game has ended, and its last frame is shown
  int unanswered = 0;        // the game's requests the watcher's terminal has not answered
  long long asked = -1;      // when the oldest of them went out, or -1
  for (;;) {
    const Ending ending = Ended();
    if (ending != going)
      return ending;
    const long long now = NowNs();
    if ((packetFrom < packetTo && now >= taken + silentNs) ||
        (asked >= 0 && now >= asked + silentNs))
      return gone;
    long long wait = lastKey + idleNs;
    if (packetFrom < packetTo)
      wait = std::min(wait, taken + silentNs);
    if (asked >= 0)
      wait = std::min(wait, asked + silentNs);
    const int ms = static_cast<int>((std::max(0LL, wait - now) + 999999) / 1000000);
    struct pollfd fds[4] = {{woken, POLLIN, 0},
                            {STDIN_FILENO, POLLIN, 0},
                            {packetFrom < packetTo || over ? -1 : fd, POLLIN, 0},
                            {packetFrom < packetTo ? STDOUT_FILENO : -1, POLLOUT, 0}};
    if (poll(fds, 4, ms) < 0 && errno != EINTR)
      return gone;
    if (fds[0].revents != 0)
      DrainWoken();
    if (fds[1].revents != 0) {
      char keys[maxAnswer + 4096];
      int answers = 0;
      const long n = Keys(keys, answers);
      if (n < 0)
        return hungUp;
      if (answers > 0) {
        unanswered = std::max(0, unanswered - answers);
        asked = unanswered > 0 ? NowNs() : -1;
      }
      if (n > 0 && (over || std::memchr(keys, 'q', static_cast<std::size_t>(n)) != nullptr))
        return left;
    }
    if (fds[2].revents != 0) {
      const ssize_t n = recv(fd, packet, sizeof packet, MSG_DONTWAIT);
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
          asked = NowNs();
        unanswered += requests;
        taken = NowNs();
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
    if (packetFrom < packetTo) {
      const ssize_t n = write(STDOUT_FILENO, packet + packetFrom, packetTo - packetFrom);
      if (n > 0) {
        packetFrom += static_cast<std::size_t>(n);
        taken = NowNs();
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return hungUp;
      }
    }
  }
}

// The list, and each game chosen from it, until the session ends.
Ending Choose() {
  long long readAt = 0;
  for (;;) {
    const Ending ending = Ended();
    if (ending != going)
      return ending;
    const long long now = NowNs();
    if (now >= readAt) {
      ReadGames();
      readAt = now + refreshNs;
    }
    if (resized) {
      resized = 0;
      DrawList(true);
    }
    DrawList(false);
    char keys[maxAnswer + 4096];
    const long long wait = std::min(readAt, lastKey + idleNs) - now;
    struct pollfd fds[2] = {{woken, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>((std::max(0LL, wait) + 999999) / 1000000)) < 0 &&
        errno != EINTR)
      return gone;
    if (fds[0].revents != 0)
      DrainWoken();
    int answers = 0;
    const long n = fds[1].revents != 0 ? Keys(keys, answers) : 0;
    if (n < 0)
      return hungUp;
    for (long i = 0; i < n; i++) {
      const char key = keys[i];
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
          const Ending shown = Show(fd);
          close(fd);
          if (shown != left)
            return shown;
          readAt = 0;
        }
        DrawList(true);
        break; // keys typed on with Enter are the game's view's
      }
    }
  }
}

} // namespace

int Watch(const char *&farewell, Place &fromAddress, Place &inAll) {
  folder = Text("WRAPTAIL_ARCADE_RUN", "/run/wraptail-arcade");
  long idleS = Setting("WRAPTAIL_ARCADE_IDLE", 300);
  if (idleS <= 0)
    idleS = 300;
  idleNs = idleS * 1000000000LL;
  farewell = cannot;
  if (!Sweep(folder)) {
    Log("cannot read the places' folder", folder, errno);
    return 1;
  }
  farewell = TakePlaces(folder, "watcher-from", Setting("WRAPTAIL_ARCADE_WATCHERS_PER_ADDRESS", 4),
                        "watcher", Setting("WRAPTAIL_ARCADE_WATCHERS", 200), fromAddress, inAll,
                        tooMany, full);
  if (farewell != nullptr)
    return 1;
  if (hangUps)
    return 0;
  struct termios found {};
  if (tcgetattr(STDIN_FILENO, &found) != 0) {
    Log("cannot read the terminal's settings", "watch", errno);
    farewell = cannot;
    return 1;
  }
  struct termios raw = found;
  cfmakeraw(&raw);
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
  TakeResizes();
  Put(screenEnter, std::strlen(screenEnter), silentNs);
  Put(cursorHide, std::strlen(cursorHide), silentNs);
  lastKey = NowNs();
  const Ending ending = Choose();
  Put(screenLeave, std::strlen(screenLeave), farewellNs);
  Put(cursorShow, std::strlen(cursorShow), farewellNs);
  fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) & ~O_NONBLOCK);
  tcsetattr(STDIN_FILENO, TCSANOW, &found);
  if (ending == idle)
    farewell = IdleLine(idleS, "watching");
  else if (ending == gone)
    farewell = "wraptail: your terminal has not answered for 30 seconds; watching has ended.";
  return 0;
}
