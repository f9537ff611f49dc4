// What failed in the gate, for the host: its lines go to the system's log.
#pragma once

// Writes what failed, with path (the file or the part it concerns), to the
// system's log, which escapes what it must; the error is errno's, or none
// when 0.
void Log(const char *what, const char *path, int error);
