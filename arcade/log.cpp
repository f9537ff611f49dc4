#include "log.h"

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "places.h"
#include "settings.h"

namespace {

const char systemLog[] = "/dev/log"; // the system log's socket, where there is one
const char name[] = "wraptail-gate"; // how the gate's lines are headed

// Writes text into out (of size bytes, at least 5) as sshd writes a line to
// the system's log: the backslash, a line end, a return and a tab as C
// escapes, any other control character or byte past ASCII in octal, so that
// a line is one line whatever a path or an error holds. Cut to fit.
void Escape(const char *text, char *out, std::size_t size) {
  std::size_t length = 0;
  for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c != '\0'; c++) {
    char piece[5] = {'\\', '\0', '\0'};
    switch (*c) {
    case '\\':
      piece[1] = '\\';
      break;
    case '\n':
      piece[1] = 'n';
      break;
    case '\t':
      piece[1] = 't';
      break;
    case '\r':
      piece[1] = 'r';
      break;
    default:
      if (*c < 0x20 || *c > 0x7e)
        std::snprintf(piece, sizeof piece, "\\%03o", *c);
      else
        piece[0] = static_cast<char>(*c);
    }
    const std::size_t n = std::strlen(piece);
    if (length + n >= size)
      break;
    std::memcpy(out + length, piece, n);
    length += n;
  }
  out[length] = '\0';
}

} // namespace

void Log(const char *what, const char *path, int error) {
  char line[1024];
  if (error != 0)
    std::snprintf(line, sizeof line, "%s: %s: %s", what, path, std::strerror(error));
  else
    std::snprintf(line, sizeof line, "%s: %s", what, path);
  struct stat status {};
  if (stat(systemLog, &status) == 0 && S_ISSOCK(status.st_mode)) {
    openlog(name, LOG_PID, LOG_AUTH);
    syslog(LOG_ERR, "%s", line); // which escapes as sshd does
    return;
  }
  char escaped[2048], whole[2200], pipePath[4096];
  Escape(line, escaped, sizeof escaped);
  const int length = std::snprintf(whole, sizeof whole, "%s[%ld]: %s\n", name,
                                   static_cast<long>(getpid()), escaped);
  if (!LogPath(pipePath, sizeof pipePath))
    return;
  const int fd = open(pipePath, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return; // no one reads it: nowhere left to say so
  struct stat pipe {};
  // A line shorter than a pipe's atomic write is never mixed with another's.
  if (fstat(fd, &pipe) == 0 && S_ISFIFO(pipe.st_mode)) {
    const ssize_t wrote = write(fd, whole, static_cast<std::size_t>(length));
    static_cast<void>(wrote); // a log that cannot take it now drops it
  }
  close(fd);
}
