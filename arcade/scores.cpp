#include "scores.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "log.h"
#include "settings.h"
#include "user.h"

namespace {

const char program[] = "/usr/bin/sqlite3";
const char notKept[] = "wraptail: the table of high scores could not be kept.";

constexpr int best = 10;                        // the scores in the table
constexpr long long initialsNs = 30000000000LL; // how long the player has to type initials
constexpr long long sqlNs =
    20000000000LL;            // how long sqlite3 may take, its wait for a turn among it
constexpr int busyMs = 15000; // how long sqlite3 waits for its turn to write

// What every script does first: wait for its turn, and make the table if it
// is not there yet. The journal mode's answer is written nowhere, so that
// all sqlite3 writes is the script's results, then what failed.
const char opening[] = ".timeout %d\n"
                       ".output /dev/null\n"
                       "PRAGMA journal_mode = WAL;\n"
                       ".output\n"
                       "CREATE TABLE IF NOT EXISTS scores (id INTEGER PRIMARY KEY, "
                       "initials TEXT NOT NULL, score INTEGER NOT NULL, at INTEGER NOT NULL);\n";

// Keeps a score, in one transaction, if fewer than best scores are at or
// above it (the earlier first among equal ones), with no initials yet:
// sqlite3 writes 1 and the row's id if it did, 0 if not.
const char keep[] = "BEGIN IMMEDIATE;\n"
                    "INSERT INTO scores (initials, score, at) SELECT '', %ld, "
                    "CAST(strftime('%%s', 'now') AS INTEGER) "
                    "WHERE (SELECT count(*) FROM scores WHERE score >= %ld) < %d;\n"
                    "SELECT changes(), last_insert_rowid();\n"
                    "COMMIT;\n";

// The ten best as a game ended (the rows kept by then, id up to mine), the
// game's own marked: "MINE|INITIALS|SCORE" a line.
const char listBest[] = "SELECT id = %lld, initials, score FROM scores WHERE id <= %lld "
                        "ORDER BY score DESC, id LIMIT %d;\n";

// Runs sqlite3 on database with script on its standard input: true when it
// ran all of it, with what it wrote in out (null-ended, cut to size); false
// when it did not, with what it said, or why it could not run, in out.
bool Sql(const char *database, const char *script, char *out, std::size_t size) {
  out[0] = '\0';
  int in[2] = {-1, -1}, from[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) {
    std::snprintf(out, size, "cannot make a pipe: %s", std::strerror(errno));
    for (int fd : {in[0], in[1]})
      if (fd >= 0)
        close(fd);
    return false;
  }
  char cannotRun[sizeof program + 16];
  std::snprintf(cannotRun, sizeof cannotRun, "cannot run %s", program);
  const pid_t pid = fork();
  if (pid == 0) {
    // -init /dev/null: no ~/.sqliterc of the account's is read.
    char *const argv[] = {const_cast<char *>("sqlite3"),
                          const_cast<char *>("-init"),
                          const_cast<char *>("/dev/null"),
                          const_cast<char *>("-batch"),
                          const_cast<char *>("-bail"),
                          const_cast<char *>("-noheader"),
                          const_cast<char *>("-list"),
                          const_cast<char *>(database),
                          nullptr};
    char *const environment[] = {const_cast<char *>("PATH=/usr/bin:/bin"), nullptr};
    if (dup2(in[0], 0) == 0 && dup2(from[1], 1) == 1 && dup2(from[1], 2) == 2)
      execve(program, argv, environment);
    const ssize_t told = write(from[1], cannotRun, std::strlen(cannotRun));
    static_cast<void>(told);
    _exit(127);
  }
  close(in[0]);
  close(from[1]);
  if (pid < 0) {
    std::snprintf(out, size, "cannot start %s: %s", program, std::strerror(errno));
    close(in[1]);
    close(from[0]);
    return false;
  }
  // A script is far smaller than a pipe holds, so it is written whole
  // before sqlite3 reads it.
  const ssize_t wrote = write(in[1], script, std::strlen(script));
  static_cast<void>(wrote);
  close(in[1]);
  std::size_t length = 0;
  const long long deadline = MonotonicNs() + sqlNs;
  bool late = false;
  for (;;) {
    const long long left = deadline - MonotonicNs();
    if (left <= 0 || !Ready(from[0], POLLIN, left)) {
      late = true;
      break;
    }
    const ssize_t n = read(from[0], out + length, size - 1 - length);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    length += static_cast<std::size_t>(n);
    if (length == size - 1) {
      char rest[256];
      while (read(from[0], rest, sizeof rest) > 0) {
      }
      break;
    }
  }
  out[length] = '\0';
  close(from[0]);
  if (late)
    kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (late)
    std::snprintf(out, size, "sqlite3 took longer than %lld s", sqlNs / 1000000000LL);
  return !late && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The last line of text, which is cut there.
char *LastLine(char *text) {
  std::size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == '\n')
    text[--length] = '\0';
  char *line = std::strrchr(text, '\n');
  return line != nullptr ? line + 1 : text;
}

// Logs what sqlite3 said last of the database, which is what failed, and
// tells the player, if there (told), that the table could not be kept.
void NotKept(const char *database, char *out, bool told) {
  const char *said = LastLine(out);
  char what[512];
  std::snprintf(what, sizeof what, "cannot keep the high scores (%.400s)", said);
  Log(what, database, 0);
  if (told) {
    Tell("\r\n");
    Say(notKept);
  }
}

// Where the player's keys stand in an escape sequence: none begun, ESC
// seen, or within a control sequence (ESC [, or ESC O), up to its final
// byte.
enum Escape { noEscape, escapeBegun, inSequence };

// Asks the player for initials: three letters A to Z (small ones taken as
// capitals), Enter; Backspace takes one back, and other keys are ignored,
// an escape sequence (an arrow, a function key, Alt and a key) as one key.
// True with them in initials (4 bytes) once typed, false when initialsNs has
// passed or the player has gone.
bool AskInitials(long score, char *initials) {
  char prompt[160];
  std::snprintf(prompt, sizeof prompt,
                "\r\nYour score of %ld is among the ten best of this arcade.\r\n"
                "Your initials (three letters, then Enter): ",
                score);
  Tell(prompt);
  std::size_t typed = 0;
  Input input; // late answers to the game's requests, which are no keys, apart
  Escape escape = noEscape;
  const long long deadline = MonotonicNs() + initialsNs;
  for (;;) {
    const long long left = deadline - MonotonicNs();
    if (hangUps || left <= 0)
      return false;
    struct pollfd fds[2] = {{woken, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>((left + 999999) / 1000000)) < 0 && errno != EINTR)
      return false;
    if (fds[0].revents != 0)
      DrainWoken();
    if (fds[1].revents == 0)
      continue;
    if (!ReadInput(input))
      return false;
    for (std::size_t i = 0; i < input.keyCount; i++) {
      char key = input.keys[i];
      if (escape == escapeBegun) {
        escape = key == '[' || key == 'O' ? inSequence : key == 27 ? escapeBegun : noEscape;
        continue;
      }
      if (escape == inSequence) {
        // Parameters and intermediates go on; a final byte, or anything
        // else, ends the sequence.
        if (key < 0x20 || key > 0x3f)
          escape = noEscape;
        continue;
      }
      if (key == 27) {
        escape = escapeBegun;
        continue;
      }
      if (key >= 'a' && key <= 'z')
        key = static_cast<char>(key - 'a' + 'A');
      if (key >= 'A' && key <= 'Z' && typed < 3) {
        initials[typed++] = key;
        const char echo[2] = {key, '\0'};
        Tell(echo);
      } else if ((key == 127 || key == 8) && typed > 0) {
        typed--;
        Tell("\b \b");
      } else if ((key == '\r' || key == '\n') && typed == 3) {
        initials[3] = '\0';
        Tell("\r\n");
        return true;
      }
    }
  }
}

// Shows the ten best as sqlite3 listed them (listBest): the player's own
// row, if there, marked.
void ShowTable(char *listed) {
  char text[1024];
  std::size_t length = 0;
  length += static_cast<std::size_t>(
      std::snprintf(text, sizeof text, "\r\nThe ten best scores of this arcade:\r\n"));
  int rank = 0;
  for (char *line = std::strtok(listed, "\n"); line != nullptr; line = std::strtok(nullptr, "\n")) {
    char *initials = std::strchr(line, '|');
    char *score = initials != nullptr ? std::strchr(initials + 1, '|') : nullptr;
    if (score == nullptr)
      continue;
    *initials++ = '\0';
    *score++ = '\0';
    length += static_cast<std::size_t>(
        std::snprintf(text + length, sizeof text - length, "%3d. %-3s %7ld%s\r\n", ++rank,
                      *initials != '\0' ? initials : "---", std::atol(score),
                      std::strcmp(line, "1") == 0 ? "  <- yours" : ""));
    length = std::min(length, sizeof text - 1);
  }
  if (rank == 0)
    std::snprintf(text + length, sizeof text - length, "No score has been kept yet.\r\n");
  Tell(text);
}

} // namespace

void KeepScore(long score, bool ask) {
  const char *database = settings.scores;
  char script[1024], out[4096];
  int n = std::snprintf(script, sizeof script, opening, busyMs);
  long long mine = 0; // the row of this score, once kept
  if (score > 0) {
    std::snprintf(script + n, sizeof script - static_cast<std::size_t>(n), keep, score, score,
                  best);
    if (!Sql(database, script, out, sizeof out)) {
      NotKept(database, out, ask);
      return;
    }
    long long kept = 0;
    if (std::sscanf(LastLine(out), "%lld|%lld", &kept, &mine) != 2 || kept != 1)
      mine = 0;
  }
  if (!ask)
    return;
  // The table the player is shown is the ten best as their game ended, so
  // that a score they are told is kept is there, whatever ends meanwhile.
  char initials[4] = "";
  n = std::snprintf(script, sizeof script, opening, busyMs);
  if (mine > 0 && AskInitials(score, initials))
    n += std::snprintf(script + n, sizeof script - static_cast<std::size_t>(n),
                       "UPDATE scores SET initials = '%s' WHERE id = %lld;\n", initials, mine);
  std::snprintf(script + n, sizeof script - static_cast<std::size_t>(n), listBest, mine,
                mine > 0 ? mine : std::numeric_limits<long long>::max(), best);
  if (!Sql(database, script, out, sizeof out)) {
    NotKept(database, out, true);
    return;
  }
  ShowTable(out);
}
