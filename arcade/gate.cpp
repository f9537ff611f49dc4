// The arcade's gate: what every session of the arcade's account runs,
// whatever its client asked for. It is the account's shell and the arcade's
// sshd's ForceCommand, and it ignores its arguments (sshd runs it as
// "gate -c COMMAND"; the client's own command is in SSH_ORIGINAL_COMMAND,
// and is never run).
//
// The account watch runs it too: there it shows the games being played
// (watch.cpp), and every game's gate shows its game to them (shown.cpp).
// Once a game has ended, its gate keeps its score among the arcade's high
// scores (scores.cpp).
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
//   WRAPTAIL_ARCADE_IDLE         seconds without a key before a game (or
//                                a watcher's session) ends
//   WRAPTAIL_ARCADE_RUN          the folder of the places' lock files, and
//                                of the sockets that show the games
//   WRAPTAIL_ARCADE_GAME         the program to run
//   WRAPTAIL_ARCADE_WATCHERS, WRAPTAIL_ARCADE_WATCHERS_PER_ADDRESS,
//   WRAPTAIL_ARCADE_WATCHERS_PER_GAME
//                                watchers at once on this host, from one
//                                address, of one game
//   WRAPTAIL_ARCADE_SCORES       the high scores' database (scores.cpp)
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
#include <initializer_list>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "gate.h"

namespace {

const char needsTerminal[] = "wraptail needs a terminal: ssh -t";
const char full[] = "wraptail: the arcade is full; try again in a minute.";
const char tooMany[] = "wraptail: too many games from your address; try again when one ends.";

constexpr rlim_t gameMemory = 256 << 20;    // bytes of address space a game may have
constexpr rlim_t gameFiles = 32;            // descriptors a game may have open
constexpr long long gatherNs = 2000000LL;   // how long the writes of one frame are gathered
constexpr std::size_t pendingMax = 1 << 16; // keys held for a game that does not read them

// Why a game ends, when the gate ends it.
enum Ending { playing, hungUp, idle, gone };

// The frame the player's terminal has not taken yet, and the keys the game's
// terminal has not: frame[frameFrom, frameTo), pending[0, pendingTo).
char frame[frameMax];
std::size_t frameFrom, frameTo;
char pending[pendingMax];
std::size_t pendingTo;
long score; // the score the game's output last showed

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

// Takes in the player's input data[0, length): all of it goes to pending for
// the game, its keys and the answers to the game's requests alike. Whether
// it holds a key, and whether it holds an answer.
void TakeInput(const char *data, std::size_t length, bool &key, bool &answer) {
  char keys[maxAnswer + 4096];
  std::size_t keysLength = 0;
  int answers = 0;
  SeparateAnswers(data, length, keys, keysLength, answers);
  key = keysLength > 0;
  answer = answers > 0;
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
// answered nothing for silentNs. What the game writes is shown to its
// watchers too. Returns why the gate ended it, or playing.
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
    const long long due = ShowDueNs();
    if (due >= 0 && (wait < 0 || due < wait))
      wait = due;
    const int ms =
        wait < 0 ? -1 : static_cast<int>((wait > now ? wait - now + 999999 : 0) / 1000000);
    struct pollfd fds[4 + showPollMax] = {{woken, POLLIN, 0},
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
    const int watching = ShowPollFds(fds + 4);
    if (poll(fds, 4 + static_cast<nfds_t>(watching), ms) < 0 && errno != EINTR)
      return ending; // cannot happen with these descriptors; the game ends with the gate
    if (fds[0].revents != 0)
      DrainWoken();
    ShowPolled(fds + 4, watching);
    ShowTick(NowNs());
    if (resized) {
      resized = 0;
      ApplySize(master);
    }
    if (frameFrom == frameTo && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      if (!ReadFrame(master))
        break; // the game has closed its terminal
      const long shownScore = ScoreIn(frame, frameTo);
      if (shownScore >= 0)
        score = shownScore;
      ShowFrame(frame, frameTo, score);
      if (!shown) {
        frameFrom = frameTo = 0;
      } else {
        taken = NowNs();
        if (asked < 0 && RequestsIn(frame, frameTo) > 0)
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
  ShowEnd();
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return ending;
}

// Plays the game in the player's terminal, made raw for it and given back
// as found, and shown to watchers as the place numbered number (none if
// -1): why the gate ended it, or false with errno when it could not start.
bool Play(const char *program, long long idleNs, long number, Ending &ending) {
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
    TakeResizes();
    if (number >= 0)
      ShowStart(Text("WRAPTAIL_ARCADE_RUN", "/run/wraptail-arcade"), number, pid);
    ending = Relay(pid, master, idleNs);
    close(master);
    KeepScore(score, ending == playing);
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
  farewell =
      TakePlaces(folder, "from", perAddress, "game", games, fromAddress, game, tooMany, full);
  if (farewell != nullptr)
    return 1;
  if (hangUps)
    return 0;
  Ending ending = playing;
  if (!Play(program, idleS * 1000000000LL, game.number, ending)) {
    Log("could not start the game", program, errno);
    farewell = cannot;
    return 1;
  }
  if (ending == idle)
    farewell = IdleLine(idleS, "the game");
  else if (ending == gone)
    farewell = silentLine;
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
  if (!TakeSignals()) {
    Log("cannot make a pipe", "gate", errno);
    Say(cannot);
    return 1;
  }
  Place fromAddress, inAll;
  const char *farewell = nullptr;
  const struct passwd *account = getpwuid(getuid());
  const bool watcher = account != nullptr && std::strcmp(account->pw_name, "watch") == 0;
  const int status =
      watcher ? Watch(farewell, fromAddress, inAll) : Serve(fromAddress, inAll, farewell);
  GivePlace(inAll);
  GivePlace(fromAddress);
  if (farewell != nullptr)
    Say(farewell);
  return status;
}
