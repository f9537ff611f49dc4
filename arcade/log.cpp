#include "log.h"

#include <cstring>

#include <syslog.h>

void Log(const char *what, const char *path, int error) {
  openlog("wraptail-gate", LOG_PID, LOG_AUTH);
  if (error != 0)
    syslog(LOG_ERR, "%s: %s: %s", what, path, std::strerror(error));
  else
    syslog(LOG_ERR, "%s: %s", what, path);
}
