// Running the built program as a player would: on pipes and in
// pseudo-terminals of its own. POSIX only.
#pragma once

#include <functional>
#include <string>

#include <termios.h>

struct Finished {
  std::string output; // all the program wrote to standard output
  int status;         // wait status, as waitpid gives it
};

// The built program's command line, null-terminated, for posix_spawn.
char *const *GameCommand();

// The built program with a pipe at each of standard input and output.
struct OnPipes {
  int pid;
  int keys;   // write end of its standard input
  int frames; // read end of its standard output
};
// The game, or the program and arguments of command, null-terminated.
OnPipes StartOnPipes(char *const *command = nullptr);

// Runs the built program with `input` on a pipe as its standard input, all of
// it in the pipe and the pipe's end behind it before the program starts, and
// its standard output on another pipe; kills it after timeoutSeconds. A
// script longer than a pipe holds is refused: status -1, nothing run.
Finished RunOnPipe(const std::string &input, int timeoutSeconds);

// RunOnPipe with standard output as whoever starts the game may leave it:
// non-blocking, and full when the game starts, read only once the game waits
// for room (or has ended). The output is what the game wrote.
Finished RunOnFullPipe(const std::string &input, int timeoutSeconds);

// How the program's pseudo-terminal is attached to it.
enum class Attach {
  Controlling,    // its controlling terminal, as a shell gives it
  HangUpIgnored,  // the same, started with SIGHUP ignored
  NotControlling, // in a session of its own without a controlling terminal
  OutputOnly,     // the same, as standard output and error only; input /dev/null
  // As standard input only, standard output and error to /dev/null:
  KeysOnlyHangUpIgnored,  // its controlling terminal, started with SIGHUP ignored
  KeysOnlyNotControlling, // in a session of its own without a controlling terminal
};

// The built program in a new pseudo-terminal of its own as its standard
// streams, as a session leader.
struct InTerminal {
  int pid;               // the program
  int master;            // the terminal's other end: write keys here, read the screen
  int slave;             // kept open by the test, to read the terminal's settings
  struct termios before; // the terminal's settings before the program started
};
InTerminal StartInTerminal(int rows, int columns, Attach attach = Attach::Controlling,
                           char *const *command = nullptr);

// Whether the reader of a terminal answers what the program asks of it.
enum class Answers {
  AsTerminals, // each request answered as it is read, with where the cursor is
  Never,       // nothing, as a terminal that answers nothing
};

// Answers on fd, as a terminal does, each request that ends in got past
// offset from, got being all that fd has sent so far.
void AnswerRequests(int fd, const std::string &got, std::size_t from);

// Reads from fd onto got until done(got) holds, the fd ends, or timeoutMs
// pass, answering on fd as answers says; whether done(got) holds.
bool ReadUntil(int fd, std::string &got, const std::function<bool(const std::string &)> &done,
               int timeoutMs, Answers answers = Answers::AsTerminals);

// Waits up to timeoutMs for pid to end; its wait status, or -1 if it did not.
int WaitFor(int pid, int timeoutMs);
