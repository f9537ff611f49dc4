// The arcade's gate: what every session of the arcade's account runs,
// whatever its client asked for. It is the account's shell and the arcade's
// sshd's ForceCommand, and it ignores its arguments (sshd runs it as
// "gate -c COMMAND"; the client's own command is in SSH_ORIGINAL_COMMAND,
// and is never run).
//
// It refuses a session without a terminal, and one over the arcade's limits,
// each with a line that says why. Otherwise it runs the game in a terminal of
// its own, under limits on its memory and processes and with an environment
// of nothing but a plain TERM, and relays between that terminal and the
// player's. The relay is there to see keys: the game asks the player's
// terminal where its cursor is every few frames, and those answers come in
// as the keys do, so only what is not an answer counts as a key.
// A game with no key for the idle time is ended with a line that says so.
//
// The relay never waits on the player. It holds at most the frame the
// player's terminal has not taken yet, and reads no more of the game until
// it has, so the game finds the player's terminal as slow as it is. A game
// whose player's terminal takes nothing, or answers none of the game's
// requests, for silentNs is ended: its link or its client is dead. A frame
// that the game makes in several writes goes to the player in one (one ssh
// packet), gathered for up to gatherNs.
//
// The game runs in a session of its own, whose process group has no parent
// in it: the terminal's stop signals (Ctrl-Z) are dropped there, so a game
// never stays stopped holding a place with no shell to bring it back.
//
// The limits come from the environment that the arcade's sshd_config sets
// (SetEnv), which no client can change:
//   WRAPTAIL_ARCADE_GAMES        games at once on this host
//   WRAPTAIL_ARCADE_PER_ADDRESS  games at once from one address (an IPv6
//                                address's /64); "none" for no limit
//                                (behind a proxy every game comes from the
//                                proxy's address)
//   WRAPTAIL_ARCADE_IDLE         seconds without a key before a game ends
//   WRAPTAIL_ARCADE_RUN          the folder of the places' lock files
//   WRAPTAIL_ARCADE_GAME         the program to run
//
// Whatever is typed ahead and whatever fails, the player sees the game or a
// line that says why not; what failed goes to the system's log. Ctrl-C and
// Ctrl-\ typed before the player's terminal is raw are ignored.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include "frame_pace.h"
#include "platform.h"

namespace {

const char needsTerminal[] = "wraptail needs a terminal: ssh -t";
const char full[] = "wraptail: the arcade is full; try again in a minute.";
const char tooMany[] = "wraptail: too many games from your address; try again when one ends.";
const char cannot[] = "wraptail: the game cannot start now; try again in a minute.";
const char silent[] =
    "wraptail: your terminal has not answered for 30 seconds; the game has ended.";

constexpr rlim_t gameMemory = 256 << 20; // bytes of address space a game may have
constexpr rlim_t gameFiles = 32;         // descriptors a game may have open
constexpr long long silentNs =
    30000000000LL; // a player's terminal may take or answer nothing this long
constexpr long long farewellNs = 2000000000LL; // the player's terminal's time to take a last line
constexpr long long gatherNs = 2000000LL;      // how long the writes of one frame are gathered
constexpr std::size_t frameMax = 1 << 16;      // the most of the game's output relayed at once
constexpr std::size_t pendingMax = 1 << 16;    // keys held for a game that does not read them

// Why a game ends, when the gate ends it.
enum Ending { playing, hungUp, idle, gone };

volatile sig_atomic_t hangUps; // a hang-up (the player's side, or the arcade stopping) has come
volatile sig_atomic_t resized; // the player's terminal may have a new size
int woken = -1, wake = -1;     // a pipe written to on each signal, which the relay waits on

// The frame the player's terminal has not taken yet, and the keys the game's
// terminal has not: frame[frameFrom, frameTo), pending[0, pendingTo).
char frame[frameMax];
std::size_t frameFrom, frameTo;
char pending[pendingMax];
std::size_t pendingTo;
// The input's end where an answer may have begun, and its length.
unsigned char seen[maxAnswer];
std::size_t seenTo;

long long NowNs() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// The whole number the arcade's configuration gives name, or fallback when it
// gives none or something else; -1 for "none".
long Setting(const char *name, long fallback) {
  const char *value = std::getenv(name);
  if (value == nullptr || *value == '\0')
    return fallback;
  if (std::strcmp(value, "none") == 0)
    return -1;
  long number = 0;
  for (const char *c = value; *c != '\0'; c++) {
    if (*c < '0' || *c > '9' || number > 100000000)
      return fallback;
    number = number * 10 + (*c - '0');
  }
  return number;
}

const char *Text(const char *name, const char *fallback) {
  const char *value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// Writes what failed to the system's log, which escapes what it must; the
// error is errno's, or none when 0.
void Log(const char *what, const char *path, int error) {
  openlog("wraptail-gate", LOG_PID, LOG_AUTH);
  if (error != 0)
    syslog(LOG_ERR, "%s: %s: %s", what, path, std::strerror(error));
  else
    syslog(LOG_ERR, "%s: %s", what, path);
}

// Waits up to ns for fd to be ready for events; false when it is not.
bool Ready(int fd, short events, long long ns) {
  struct pollfd p = {fd, events, 0};
  const int ms = static_cast<int>((ns + 999999) / 1000000);
  int n;
  do
    n = poll(&p, 1, ms);
  while (n < 0 && errno == EINTR);
  return n > 0;
}

// Writes data[0, length) to the player, waiting up to patienceNs for room;
// what the player's terminal has not taken by then is dropped.
void Put(const char *data, std::size_t length, long long patienceNs) {
  const long long deadline = NowNs() + patienceNs;
  while (length > 0) {
    const ssize_t n = write(STDOUT_FILENO, data, length);
    if (n > 0) {
      data += n;
      length -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      const long long left = deadline - NowNs();
      if (left <= 0 || !Ready(STDOUT_FILENO, POLLOUT, left))
        return;
    } else {
      return; // the player's side has gone
    }
  }
}

// Writes line to the player and a line end in the terminal's own way.
void Say(const char *line) {
  char text[256];
  const int n = std::snprintf(text, sizeof text, "%s\r\n", line);
  Put(text, static_cast<std::size_t>(n), farewellNs);
}

// The player's address as the limit from one address counts it, into name:
// an IPv4 address as it is, an IPv6 address by its /64, which one host
// usually has whole; "unknown" when sshd gives none.
void CountedAddress(char *name, std::size_t size) {
  char text[INET6_ADDRSTRLEN + 64] = "";
  std::snprintf(text, sizeof text, "%s", Text("SSH_CONNECTION", ""));
  text[std::strcspn(text, " %")] = '\0';
  unsigned char bytes[16];
  if (inet_pton(AF_INET, text, bytes) == 1) {
    inet_ntop(AF_INET, bytes, name, static_cast<socklen_t>(size));
    return;
  }
  if (inet_pton(AF_INET6, text, bytes) != 1) {
    std::snprintf(name, size, "unknown");
    return;
  }
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(bytes, mapped, sizeof mapped) == 0) {
    inet_ntop(AF_INET, bytes + 12, name, static_cast<socklen_t>(size));
    return;
  }
  std::memset(bytes + 8, 0, 8);
  inet_ntop(AF_INET6, bytes, name, static_cast<socklen_t>(size));
}

// An exclusive lock on the file at path, made if it is not there: its
// descriptor, or -1 when another process holds it or the file has gone (one
// removed between its opening and its locking is not locked), or -2 with
// errno when it cannot be opened (a link, or no folder).
int Locked(const char *path) {
  const int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return -2;
  struct stat named {
  }, opened{};
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 && stat(path, &named) == 0 && fstat(fd, &opened) == 0 &&
      named.st_ino == opened.st_ino)
    return fd;
  close(fd);
  return -1;
}

// Removes the files of places no process holds: those left by a gate killed
// outright, which had no chance to remove its own. False with errno when the
// folder cannot be read.
bool Sweep(const char *folder) {
  DIR *dir = opendir(folder);
  if (dir == nullptr)
    return false;
  while (const struct dirent *entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
      continue;
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
    const int fd = Locked(path);
    if (fd >= 0) {
      unlink(path);
      close(fd);
    }
  }
  closedir(dir);
  return true;
}

// A place taken: its file's path and the descriptor that holds its lock.
struct Place {
  char path[4096];
  int fd = -1;
};

// Takes one of count places called folder/name-0, folder/name-1, ...: an
// exclusive lock on its file, held while this process lives, whatever way it
// ends. 1 when taken, 0 when every place is taken, -1 with errno when a
// place's file cannot be opened. A place's last holder removes its file.
int TakePlace(const char *folder, const char *name, long count, Place &place) {
  for (long i = 0; i < count; i++) {
    std::snprintf(place.path, sizeof place.path, "%s/%s-%ld", folder, name, i);
    for (;;) {
      place.fd = Locked(place.path);
      if (place.fd >= 0)
        return 1;
      if (place.fd == -2)
        return -1;
      struct stat there {};
      if (lstat(place.path, &there) == 0)
        break; // another holds it
    }
  }
  return 0;
}

// Gives back a place TakePlace took, if it did.
void GivePlace(Place &place) {
  if (place.fd < 0)
    return;
  unlink(place.path);
  close(place.fd);
  place.fd = -1;
}

// Whether term is a plain terminal name, which the game may be given as it
// is.
bool PlainTerm(const char *term) {
  const std::size_t length = std::strlen(term);
  if (length == 0 || length > 64 || term[0] == '-' || term[0] == '.' || term[0] == '+' ||
      term[0] == '_')
    return false;
  for (const char *c = term; *c != '\0'; c++)
    if (!((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') ||
          std::strchr(".+_-", *c) != nullptr))
      return false;
  return true;
}

// In the game's process, after fork: makes the terminal slave the
// controlling terminal of a session of its own, and runs program there under
// the game's limits. Reports why it could not to failing, and exits.
[[noreturn]] void RunGame(const char *program, const char *slave, int failing) {
  const char *term = Text("TERM", "");
  char termSetting[80];
  std::snprintf(termSetting, sizeof termSetting, "TERM=%s", PlainTerm(term) ? term : "xterm");
  char *const argv[] = {const_cast<char *>(program), nullptr};
  char *const environment[] = {termSetting, const_cast<char *>("PATH=/usr/bin:/bin"), nullptr};
  const struct rlimit memory = {gameMemory, gameMemory}, none = {0, 0},
                      files = {gameFiles, gameFiles};
  int fd = -1;
  if (setsid() >= 0 && (fd = open(slave, O_RDWR)) >= 0 && ioctl(fd, TIOCSCTTY, 0) == 0 &&
      dup2(fd, 0) == 0 && dup2(fd, 1) == 1 && dup2(fd, 2) == 2 && (fd <= 2 || close(fd) == 0) &&
      setrlimit(RLIMIT_AS, &memory) == 0 && setrlimit(RLIMIT_NPROC, &none) == 0 &&
      setrlimit(RLIMIT_CORE, &none) == 0 && setrlimit(RLIMIT_FSIZE, &none) == 0 &&
      setrlimit(RLIMIT_NOFILE, &files) == 0) {
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE, SIGWINCH})
      signal(sig, SIG_DFL);
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    execve(program, argv, environment);
  }
  const int error = errno != 0 ? errno : EIO;
  const ssize_t told = write(failing, &error, sizeof error); // nothing more to do if it fails
  static_cast<void>(told);
  _exit(127);
}

// Starts program in a terminal of its own of the player's terminal's size,
// in a session of its own: its pid and the terminal's master, or false with
// errno when it cannot be started, the program's own failure to run among
// them.
bool StartGame(const char *program, pid_t &pid, int &master) {
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char slave[128];
  if (master < 0)
    return false;
  struct winsize size {};
  int failed[2] = {-1, -1};
  if (grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, slave, sizeof slave) != 0 || pipe2(failed, O_CLOEXEC) != 0) {
    const int error = errno;
    close(master);
    errno = error;
    return false;
  }
  // The slave is opened once here, so that its size is set before the
  // game looks, and stays open until the game has it.
  const int held = open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (held < 0 || ioctl(STDIN_FILENO, TIOCGWINSZ, &size) != 0 ||
      ioctl(held, TIOCSWINSZ, &size) != 0 || (pid = fork()) < 0) {
    const int error = errno;
    for (int fd : {master, held, failed[0], failed[1]})
      if (fd >= 0)
        close(fd);
    errno = error;
    return false;
  }
  if (pid == 0)
    RunGame(program, slave, failed[1]);
  close(failed[1]);
  int why = 0;
  ssize_t n;
  do
    n = read(failed[0], &why, sizeof why);
  while (n < 0 && errno == EINTR);
  close(failed[0]);
  close(held);
  if (n > 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    close(master);
    errno = why;
    return false;
  }
  return true;
}

// Whether data[0, length) ends with one of the game's writes' ends: a
// frame's last write ends a synchronized update, and a request it writes
// alone is a write of its own.
bool EndsWrite(const char *data, std::size_t length) {
  for (const char *end : {syncEnd, positionRequest}) {
    const std::size_t n = std::strlen(end);
    if (length >= n && std::memcmp(data + length - n, end, n) == 0)
      return true;
  }
  return false;
}

// Reads into frame what the game has written: all that is there now and,
// unless that ends with one of its writes' ends, what follows within
// gatherNs. False once the game has closed its terminal and nothing is
// left.
bool ReadFrame(int master) {
  frameFrom = frameTo = 0;
  const long long deadline = NowNs() + gatherNs;
  for (;;) {
    const ssize_t n = read(master, frame + frameTo, frameMax - frameTo);
    if (n < 0 && errno == EINTR)
      continue;
    if (n == 0 || (n < 0 && errno != EAGAIN)) // the game has closed its terminal
      return frameTo > 0;
    if (n > 0) {
      frameTo += static_cast<std::size_t>(n);
      if (frameTo == frameMax || EndsWrite(frame, frameTo))
        return true;
    }
    const long long left = deadline - NowNs();
    if (left <= 0 || !Ready(master, POLLIN, left))
      return true;
  }
}

// Takes in the player's input data[0, length): its keys go to pending for the
// game. Whether it holds a key (anything but the answers to the game's
// requests), and whether it holds an answer; the start of an answer at its
// end waits in seen for the rest.
void TakeInput(const char *data, std::size_t length, bool &key, bool &answer) {
  unsigned char input[maxAnswer + 4096];
  std::size_t n = seenTo;
  std::memcpy(input, seen, seenTo);
  length = length < sizeof input - n ? length : sizeof input - n;
  std::memcpy(input + n, data, length);
  n += length;
  seenTo = 0;
  key = answer = false;
  for (std::size_t i = 0; i < n;) {
    int row = 0, column = 0;
    const long whole = AnswerAt(input + i, n - i, row, column);
    if (whole > 0) {
      answer = true;
      i += static_cast<std::size_t>(whole);
    } else if (whole < 0) {
      seenTo = n - i;
      std::memcpy(seen, input + i, seenTo);
      break;
    } else {
      key = true;
      i++;
    }
  }
  const std::size_t room = pendingMax - pendingTo;
  length = length < room ? length : room;
  std::memcpy(pending + pendingTo, data, length);
  pendingTo += length;
}

void ApplySize(int master) {
  struct winsize size {};
  if (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0)
    ioctl(master, TIOCSWINSZ, &size);
}

// Relays between the player's terminal (0 and 1) and the game's until the
// game ends, ending it as a hang-up would when the player's side hangs up,
// no key has come for idleNs, or the player's terminal has taken nothing or
// answered nothing for silentNs. Returns why the gate ended it, or playing.
Ending Relay(pid_t pid, int master, long long idleNs) {
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
  long long lastKey = NowNs();
  long long taken = lastKey; // when the player's terminal last took some of frame
  long long asked = -1;      // when the oldest request not answered yet went out, or -1
  bool player = true;        // the player's side is still there
  bool shown = true;         // the game's output still goes to the player
  Ending ending = playing;
  for (;;) {
    const long long now = NowNs();
    const bool untaken = frameFrom < frameTo && now >= taken + silentNs;
    if (ending == playing) {
      if (hangUps || !player)
        ending = hungUp;
      else if (now >= lastKey + idleNs)
        ending = idle;
      else if (untaken || (asked >= 0 && now >= asked + silentNs))
        ending = gone;
      // The game is this gate's child, reaped only once it has closed its
      // terminal, so the pid is still its own.
      if (ending != playing)
        kill(pid, SIGHUP);
    }
    if (untaken || ending == gone || !player) {
      shown = false;
      frameFrom = frameTo = 0;
    }
    long long wait = -1;
    if (ending == playing) {
      wait = lastKey + idleNs;
      if (asked >= 0 && asked + silentNs < wait)
        wait = asked + silentNs;
    }
    if (frameFrom < frameTo && (wait < 0 || taken + silentNs < wait))
      wait = taken + silentNs;
    const int ms =
        wait < 0 ? -1 : static_cast<int>((wait > now ? wait - now + 999999 : 0) / 1000000);
    struct pollfd fds[4] = {{woken, POLLIN, 0},
                            {frameFrom < frameTo ? -1 : master, POLLIN, 0},
                            {player ? STDIN_FILENO : -1, POLLIN, 0},
                            {STDOUT_FILENO, 0, 0}};
    if (frameFrom < frameTo)
      fds[3].events = POLLOUT;
    else
      fds[3].fd = -1;
    // Keys wait for room in the game's terminal only when it has none.
    if (pendingTo > 0)
      fds[1] = {master, static_cast<short>(frameFrom < frameTo ? POLLOUT : POLLIN | POLLOUT), 0};
    if (poll(fds, 4, ms) < 0 && errno != EINTR)
      return ending; // cannot happen with these descriptors; the game ends with the gate
    if (fds[0].revents != 0) {
      char drained[256];
      while (read(woken, drained, sizeof drained) > 0) {
      }
    }
    if (resized) {
      resized = 0;
      ApplySize(master);
    }
    if (frameFrom == frameTo && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      if (!ReadFrame(master))
        break; // the game has closed its terminal
      if (!shown) {
        frameFrom = frameTo = 0;
      } else {
        taken = NowNs();
        if (asked < 0 &&
            memmem(frame, frameTo, positionRequest, std::strlen(positionRequest)) != nullptr)
          asked = taken;
      }
    }
    // A frame just read goes out at once, where the player's terminal has
    // room, as it nearly always has.
    if (frameFrom < frameTo) {
      const ssize_t n = write(STDOUT_FILENO, frame + frameFrom, frameTo - frameFrom);
      if (n > 0) {
        frameFrom += static_cast<std::size_t>(n);
        taken = NowNs();
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        player = false; // the player's side has gone
      }
    }
    if (fds[2].revents != 0) {
      char data[4096];
      const ssize_t n = read(STDIN_FILENO, data, sizeof data);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        player = false;
      } else if (n > 0) {
        bool key = false, answer = false;
        TakeInput(data, static_cast<std::size_t>(n), key, answer);
        if (key)
          lastKey = NowNs();
        if (answer)
          asked = -1;
      }
    }
    if (pendingTo > 0) {
      const ssize_t n = write(master, pending, pendingTo);
      if (n > 0) {
        pendingTo -= static_cast<std::size_t>(n);
        std::memmove(pending, pending + n, pendingTo);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        pendingTo = 0;
      }
    }
  }
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return ending;
}

// The signal handlers: each notes its signal and wakes the relay, which
// acts on it. Async-signal-safe.
void Wake() {
  const int saved = errno;
  const ssize_t woke = write(wake, "", 1); // a full pipe wakes the relay all the same
  static_cast<void>(woke);
  errno = saved;
}
void OnHangUp(int) {
  hangUps = 1;
  Wake();
}
void OnResize(int) {
  resized = 1;
  Wake();
}

void Handle(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

// Plays the game in the player's terminal, made raw for it and given back
// as found: why the gate ended it, or false with errno when it could not
// start.
bool Play(const char *program, long long idleNs, Ending &ending) {
  struct termios found {};
  if (tcgetattr(STDIN_FILENO, &found) != 0)
    return false;
  struct termios raw = found;
  cfmakeraw(&raw);
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  pid_t pid = -1;
  int master = -1;
  const bool started = StartGame(program, pid, master);
  const int error = errno;
  if (started) {
    Handle(SIGWINCH, OnResize);
    ending = Relay(pid, master, idleNs);
    close(master);
  }
  fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) & ~O_NONBLOCK);
  tcsetattr(STDIN_FILENO, TCSANOW, &found);
  errno = error;
  return started;
}

// Everything after the terminal check: the exit status, and the line to say
// once the places are given back, or none.
int Serve(Place &fromAddress, Place &game, const char *&farewell) {
  const char *folder = Text("WRAPTAIL_ARCADE_RUN", "/run/wraptail-arcade");
  const long games = Setting("WRAPTAIL_ARCADE_GAMES", 200);
  const long perAddress = Setting("WRAPTAIL_ARCADE_PER_ADDRESS", 4);
  long idleS = Setting("WRAPTAIL_ARCADE_IDLE", 300);
  if (idleS <= 0)
    idleS = 300;
  const char *program = Text("WRAPTAIL_ARCADE_GAME", "/usr/games/wraptail");

  farewell = cannot;
  if (!Sweep(folder)) {
    Log("cannot read the places' folder", folder, errno);
    return 1;
  }
  if (perAddress >= 0) {
    char address[INET6_ADDRSTRLEN];
    CountedAddress(address, sizeof address);
    char name[INET6_ADDRSTRLEN + 8];
    std::snprintf(name, sizeof name, "from-%s", address);
    const int took = TakePlace(folder, name, perAddress, fromAddress);
    if (took < 0)
      Log("cannot take a place", fromAddress.path, errno);
    if (took <= 0) {
      farewell = took < 0 ? cannot : tooMany;
      return 1;
    }
  }
  if (games >= 0) {
    const int took = TakePlace(folder, "game", games, game);
    if (took < 0)
      Log("cannot take a place", game.path, errno);
    if (took <= 0) {
      farewell = took < 0 ? cannot : full;
      return 1;
    }
  }
  farewell = nullptr;
  if (hangUps)
    return 0;
  Ending ending = playing;
  if (!Play(program, idleS * 1000000000LL, ending)) {
    Log("could not start the game", program, errno);
    farewell = cannot;
    return 1;
  }
  static char idleLine[128];
  if (ending == idle) {
    if (idleS % 60 == 0)
      std::snprintf(idleLine, sizeof idleLine,
                    "wraptail: no key for %ld minutes; the game has ended.", idleS / 60);
    else
      std::snprintf(idleLine, sizeof idleLine,
                    "wraptail: no key for %ld seconds; the game has ended.", idleS);
    farewell = idleLine;
  } else if (ending == gone) {
    farewell = silent;
  }
  return 0;
}

} // namespace

int main() {
  // Typed before the player's terminal is raw, Ctrl-C and Ctrl-\ would end
  // the gate; a write to a player who has gone fails instead of ending it.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::printf("%s\n", needsTerminal);
    return 1;
  }
  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    Log("cannot make a pipe", "gate", errno);
    Say(cannot);
    return 1;
  }
  woken = pipe[0];
  wake = pipe[1];
  Handle(SIGHUP, OnHangUp);
  Handle(SIGTERM, OnHangUp);
  Place fromAddress, game;
  const char *farewell = nullptr;
  const int status = Serve(fromAddress, game, farewell);
  GivePlace(game);
  GivePlace(fromAddress);
  if (farewell != nullptr)
    Say(farewell);
  return status;
}
