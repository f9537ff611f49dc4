// What failed in the gate, for the host: its lines go to the system's log,
// or, on a host with none (a container, where the arcade's sshd logs to
// standard error), to the arcade's own log, a pipe in the run folder that
// the arcade's start reads to its standard error.
#pragma once

// Writes what failed, with path (the file or the part it concerns), to the
// arcade's log, a line a call, with what the line does not control escaped;
// the error is errno's, or none when 0. Never waits: a line the log cannot
// take now is dropped.
void Log(const char *what, const char *path, int error);
