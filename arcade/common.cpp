// What every gate does, whether it plays a game or shows one: read the
// arcade's settings, log what failed, write to the user's terminal, count
// the user's address, and take and give back the places that count games
// and watchers.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "gate.h"

const char cannot[] = "wraptail: the game cannot start now; try again in a minute.";
const char silentLine[] =
    "wraptail: your terminal has not answered for 30 seconds; the game has ended.";

long long NowNs() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

volatile sig_atomic_t hangUps;
volatile sig_atomic_t resized;
int woken = -1;

namespace {

int wake = -1; // woken's other end, written to by the signal handlers

// The input's end where an answer may have begun, and its length.
unsigned char seen[maxAnswer];
std::size_t seenTo;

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

} // namespace

bool TakeSignals() {
  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return false;
  woken = pipe[0];
  wake = pipe[1];
  Handle(SIGHUP, OnHangUp);
  Handle(SIGTERM, OnHangUp);
  return true;
}

void TakeResizes() { Handle(SIGWINCH, OnResize); }

void DrainWoken() {
  char drained[256];
  while (read(woken, drained, sizeof drained) > 0) {
  }
}

void SeparateAnswers(const char *data, std::size_t length, char *keys, std::size_t &keysLength,
                     int &answers) {
  unsigned char input[maxAnswer + 4096];
  std::size_t n = seenTo;
  std::memcpy(input, seen, seenTo);
  length = length < sizeof input - n ? length : sizeof input - n;
  std::memcpy(input + n, data, length);
  n += length;
  seenTo = 0;
  keysLength = 0;
  answers = 0;
  for (std::size_t i = 0; i < n;) {
    int row = 0, column = 0;
    const long whole = AnswerAt(input + i, n - i, row, column);
    if (whole > 0) {
      answers++;
      i += static_cast<std::size_t>(whole);
    } else if (whole < 0) {
      seenTo = n - i;
      std::memcpy(seen, input + i, seenTo);
      break;
    } else {
      keys[keysLength++] = static_cast<char>(input[i++]);
    }
  }
}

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

void Log(const char *what, const char *path, int error) {
  openlog("wraptail-gate", LOG_PID, LOG_AUTH);
  if (error != 0)
    syslog(LOG_ERR, "%s: %s: %s", what, path, std::strerror(error));
  else
    syslog(LOG_ERR, "%s: %s", what, path);
}

bool Ready(int fd, short events, long long ns) {
  struct pollfd p = {fd, events, 0};
  const int ms = static_cast<int>((ns + 999999) / 1000000);
  int n;
  do
    n = poll(&p, 1, ms);
  while (n < 0 && errno == EINTR);
  return n > 0;
}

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
      return; // the user's side has gone
    }
  }
}

void Say(const char *line) {
  char text[256];
  const int n = std::snprintf(text, sizeof text, "%s\r\n", line);
  Put(text, static_cast<std::size_t>(n), farewellNs);
}

const char *IdleLine(long idleS, const char *what) {
  static char line[128];
  if (idleS % 60 == 0)
    std::snprintf(line, sizeof line, "wraptail: no key for %ld minutes; %s has ended.", idleS / 60,
                  what);
  else
    std::snprintf(line, sizeof line, "wraptail: no key for %ld seconds; %s has ended.", idleS,
                  what);
  return line;
}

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

namespace {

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

} // namespace

bool Sweep(const char *folder) {
  // Two rounds: the places first, then the files that show the games of
  // places no longer there (shown.cpp). A game's gate takes its place well
  // before it shows the game, so a place seen missing is not one being
  // taken for a game about to be shown.
  for (int round = 0; round < 2; round++) {
    DIR *dir = opendir(folder);
    if (dir == nullptr)
      return false;
    while (const struct dirent *entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
        continue;
      char path[4096];
      std::snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
      long number = -1;
      if (std::sscanf(entry->d_name, "shown-%ld", &number) == 1) {
        char place[4096];
        std::snprintf(place, sizeof place, "%s/game-%ld", folder, number);
        struct stat there {};
        if (round == 1 && lstat(place, &there) != 0 && errno == ENOENT)
          unlink(path);
      } else if (round == 0) {
        const int fd = Locked(path);
        if (fd >= 0) {
          unlink(path);
          close(fd);
        }
      }
    }
    closedir(dir);
  }
  return true;
}

int TakePlace(const char *folder, const char *name, long count, Place &place) {
  for (long i = 0; i < count; i++) {
    std::snprintf(place.path, sizeof place.path, "%s/%s-%ld", folder, name, i);
    for (;;) {
      place.fd = Locked(place.path);
      if (place.fd >= 0) {
        place.number = i;
        return 1;
      }
      if (place.fd == -2)
        return -1;
      struct stat there {};
      if (lstat(place.path, &there) == 0)
        break; // another holds it
    }
  }
  return 0;
}

void GivePlace(Place &place) {
  if (place.fd < 0)
    return;
  unlink(place.path);
  close(place.fd);
  place.fd = -1;
}

const char *TakePlaces(const char *folder, const char *fromName, long perAddress,
                       const char *allName, long count, Place &fromAddress, Place &inAll,
                       const char *tooMany, const char *full) {
  if (perAddress >= 0) {
    char address[INET6_ADDRSTRLEN];
    CountedAddress(address, sizeof address);
    char name[INET6_ADDRSTRLEN + 32];
    std::snprintf(name, sizeof name, "%s-%s", fromName, address);
    const int took = TakePlace(folder, name, perAddress, fromAddress);
    if (took < 0)
      Log("cannot take a place", fromAddress.path, errno);
    if (took <= 0)
      return took < 0 ? cannot : tooMany;
  }
  if (count >= 0) {
    const int took = TakePlace(folder, allName, count, inAll);
    if (took < 0)
      Log("cannot take a place", inAll.path, errno);
    if (took <= 0)
      return took < 0 ? cannot : full;
  }
  return nullptr;
}
