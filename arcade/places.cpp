#include "places.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log.h"
#include "settings.h"
#include "user.h"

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

// Takes one of count places called name-0, name-1, ... in the run folder.
// 1 when taken, 0 when every place is taken, -1 with errno when a place's
// file cannot be opened.
int TakePlace(const char *name, long count, Place &place) {
  for (long i = 0; i < count; i++) {
    std::snprintf(place.path, sizeof place.path, "%s/%s-%ld", settings.run, name, i);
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

// Takes one of count places name (noLimit: none to take): the line to
// refuse with, or nullptr once held.
const char *TakeOne(const char *name, long count, Place &place, const char *refusal) {
  if (count == noLimit)
    return nullptr;
  const int took = TakePlace(name, count, place);
  if (took < 0)
    Log("cannot take a place", place.path, errno);
  return took > 0 ? nullptr : took < 0 ? cannot : refusal;
}

} // namespace

bool Sweep() {
  const char *folder = settings.run;
  // Two rounds: the places first, then the files that show the games of
  // places no longer there (broadcast.cpp). A game's gate takes its place
  // well before it shows the game, so a place seen missing is not one being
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
      bool about = false;
      if (ShownName(entry->d_name, number, about)) {
        char place[4096];
        std::snprintf(place, sizeof place, "%s/%s-%ld", folder, gamePlace, number);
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

const char *TakePlaces(const PlaceKind &kind, Place &fromAddress, Place &inAll) {
  char name[INET6_ADDRSTRLEN + 32] = "";
  if (kind.perAddress != noLimit) {
    char address[INET6_ADDRSTRLEN];
    CountedAddress(address, sizeof address);
    std::snprintf(name, sizeof name, "%s-%s", kind.fromName, address);
  }
  const char *refused = TakeOne(name, kind.perAddress, fromAddress, kind.tooMany);
  return refused != nullptr ? refused : TakeOne(kind.allName, kind.count, inAll, kind.full);
}

void GivePlace(Place &place) {
  if (place.fd < 0)
    return;
  unlink(place.path);
  close(place.fd);
  place.fd = -1;
}

bool ShownPath(char *out, std::size_t size, long number, const char *ending) {
  const int n = std::snprintf(out, size, "%s/shown-%ld%s", settings.run, number, ending);
  return n >= 0 && static_cast<std::size_t>(n) < size;
}

bool LogPath(char *out, std::size_t size) {
  const int n = std::snprintf(out, size, "%s/log", settings.run);
  return n >= 0 && static_cast<std::size_t>(n) < size;
}

bool ShownName(const char *name, long &number, bool &about) {
  char end[8] = "";
  about = std::sscanf(name, "shown-%ld.%7s", &number, end) == 2 && std::strcmp(end, "about") == 0;
  return std::sscanf(name, "shown-%ld", &number) == 1;
}

void CountedAddress(char *name, std::size_t size) {
  const char *connection = std::getenv("SSH_CONNECTION");
  char text[INET6_ADDRSTRLEN + 64] = "";
  std::snprintf(text, sizeof text, "%s", connection != nullptr ? connection : "");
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
