#include "play.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "broadcast.h"
#include "log.h"
#include "scores.h"
#include "settings.h"
#include "user.h"

namespace {

constexpr rlim_t gameMemory = 256 << 20;    // bytes of address space a game may have
constexpr rlim_t gameFiles = 32;            // descriptors a game may have open
constexpr long long gatherNs = 2000000LL;   // how long the writes of one frame are gathered
constexpr std::size_t pendingMax = 1 << 16; // keys held for a game that does not read them
constexpr long long turnNs = 10000000LL;    // a turn of the game, in which it takes one key
constexpr int keysAheadMost = 3;            // keys the game may have waiting, typed ahead

// The frame the player's terminal has not taken yet, and the keys the game's
// terminal has not: frame[frameFrom, frameTo), pending[0, pendingTo).
char frame[frameMax];
std::size_t frameFrom, frameTo;
char pending[pendingMax];
std::size_t pendingTo;
long score; // the score the game's output last showed

// The relay's state, between the game and the player.
pid_t pid = -1;        // the game's process
int master = -1;       // the master of the game's terminal
long long idleNs;      // how long the game may go without a key
long long lastKey;     // when the player last typed a key
long long keysTakenBy; // when the game will have taken the keys sent to it, at one a turn
long long taken;       // when the player's terminal last took some of frame
long long asked;       // when the oldest request not answered yet went out, or -1
bool player;           // the player's side is still there
bool shown;            // the game's output still goes to the player
Ending ending;         // why the gate ended the game, or notEnded
Input input;           // what the player's terminal sent last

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

// A seed for a game's fruits, of its own: from the kernel's random numbers,
// or, should they fail, from the clock and the process.
unsigned FruitSeed() {
  unsigned seed = 0;
  if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed))
    seed = static_cast<unsigned>(MonotonicNs()) ^ static_cast<unsigned>(getpid());
  return seed;
}

// In the game's process, after fork: makes the terminal slave the
// controlling terminal of a session of its own, and runs program there under
// the game's limits, with its fruits seeded by seed. Reports why it could
// not to failing, and exits.
[[noreturn]] void RunGame(const char *program, const char *slave, unsigned seed, int failing) {
  const char *term = std::getenv("TERM");
  char termSetting[80], seedSetting[32];
  std::snprintf(termSetting, sizeof termSetting, "TERM=%s",
                term != nullptr && PlainTerm(term) ? term : "xterm");
  std::snprintf(seedSetting, sizeof seedSetting, "WRAPTAIL_SEED=%u", seed);
  char *const argv[] = {const_cast<char *>(program), nullptr};
  char *const environment[] = {termSetting, const_cast<char *>("PATH=/usr/bin:/bin"), seedSetting,
                               nullptr};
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
// in a session of its own: its pid and the terminal's master in pid and
// master, or false with errno when it cannot be started, the program's own
// failure to run among them.
bool StartGame(const char *program) {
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
  const unsigned seed = FruitSeed();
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
    RunGame(program, slave, seed, failed[1]);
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
bool ReadFrame() {
  frameFrom = frameTo = 0;
  const long long deadline = MonotonicNs() + gatherNs;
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
    const long long left = deadline - MonotonicNs();
    if (left <= 0 || !Ready(master, POLLIN, left))
      return true;
  }
}

// Ends the game as a hang-up would, once the player's side has hung up, no
// key has come for idleNs, or the player's terminal has taken nothing or
// answered nothing for silentNs; from then on, or once the player's
// terminal stops taking the frames, they are dropped.
void Judge(long long now) {
  const bool untaken = frameFrom < frameTo && now >= taken + silentNs;
  if (ending == notEnded) {
    if (hangUps || !player)
      ending = hungUp;
    else if (now >= lastKey + idleNs)
      ending = idle;
    else if (untaken || (asked >= 0 && now >= asked + silentNs))
      ending = gone;
    // The game is this gate's child, reaped only once it has closed its
    // terminal, so the pid is still its own.
    if (ending != notEnded)
      kill(pid, SIGHUP);
  }
  if (untaken || ending == gone || !player) {
    shown = false;
    frameFrom = frameTo = 0;
  }
}

// When Judge or the watchers must next act, if nothing comes before; -1 for
// no such time.
long long NextWakeNs() {
  long long wake = -1;
  if (ending == notEnded) {
    wake = lastKey + idleNs;
    if (asked >= 0 && asked + silentNs < wake)
      wake = asked + silentNs;
  }
  if (frameFrom < frameTo && (wake < 0 || taken + silentNs < wake))
    wake = taken + silentNs;
  const long long due = BroadcastDueNs();
  if (due >= 0 && (wake < 0 || due < wake))
    wake = due;
  return wake;
}

// Puts in fds what the relay waits on: the wake-up pipe, the game's
// terminal (to read while no frame waits for the player, to write while
// keys wait for the game), the player's input and output, then the
// watchers'. How many there are.
int PollFds(struct pollfd *fds) {
  fds[0] = {woken, POLLIN, 0};
  fds[1] = {frameFrom < frameTo ? -1 : master, POLLIN, 0};
  fds[2] = {player ? STDIN_FILENO : -1, POLLIN, 0};
  fds[3] = {frameFrom < frameTo ? STDOUT_FILENO : -1, POLLOUT, 0};
  // Keys wait for room in the game's terminal only when it has none.
  if (pendingTo > 0)
    fds[1] = {master, static_cast<short>(frameFrom < frameTo ? POLLOUT : POLLIN | POLLOUT), 0};
  return 4 + BroadcastPollFds(fds + 4);
}

// Reads the game's next frame, notes its score and any request it makes,
// and sends it to the watchers: false once the game has closed its
// terminal.
bool OnGameOutput() {
  if (!ReadFrame())
    return false;
  const long shownScore = ScoreIn(frame, frameTo);
  if (shownScore >= 0)
    score = shownScore;
  BroadcastFrame(frame, frameTo, score);
  if (!shown) {
    frameFrom = frameTo = 0;
  } else {
    taken = MonotonicNs();
    if (asked < 0 && RequestsIn(frame, frameTo) > 0)
      asked = taken;
  }
  return true;
}

// Writes what the player's terminal takes now of the frame.
void SendFrame() {
  if (frameFrom == frameTo)
    return;
  const ssize_t n = write(STDOUT_FILENO, frame + frameFrom, frameTo - frameFrom);
  if (n > 0) {
    frameFrom += static_cast<std::size_t>(n);
    taken = MonotonicNs();
  } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
    player = false; // the player's side has gone
  }
}

// Whether the game takes key whatever it has waiting: the keys that end it
// or stop it (x, and Ctrl-C, Ctrl-\ and Ctrl-Z on its terminal).
bool AlwaysKept(char key) { return key == 'x' || key == 3 || key == 28 || key == 26; }

// Takes in what the player's terminal sent: the answers to the game's
// requests go to pending for the game, whole, and so do its keys, as many
// as leave at most keysAheadMost waiting for the game, which takes one a
// turn; the rest are dropped (but those AlwaysKept). The relay sees keys in
// it, and whether the requests are answered.
void OnPlayerInput() {
  if (!ReadInput(input)) {
    player = false;
    return;
  }
  const long long now = MonotonicNs();
  if (input.keyCount > 0)
    lastKey = now;
  if (input.answers > 0)
    asked = -1;
  const auto add = [](const char *data, std::size_t length) {
    length = std::min(length, pendingMax - pendingTo);
    std::memcpy(pending + pendingTo, data, length);
    pendingTo += length;
  };
  add(input.answered, input.answeredLength);
  for (std::size_t i = 0; i < input.keyCount; i++) {
    const char key = input.keys[i];
    if (keysTakenBy - now >= keysAheadMost * turnNs && !AlwaysKept(key))
      continue;
    keysTakenBy = std::max(keysTakenBy, now) + turnNs;
    add(&key, 1);
  }
}

// Writes what the game's terminal takes now of the keys pending.
void SendKeys() {
  if (pendingTo == 0)
    return;
  const ssize_t n = write(master, pending, pendingTo);
  if (n > 0) {
    pendingTo -= static_cast<std::size_t>(n);
    std::memmove(pending, pending + n, pendingTo);
  } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
    pendingTo = 0;
  }
}

// Relays between the player's terminal (0 and 1) and the game's until the
// game ends; see Judge. What the game writes is shown to its watchers too.
void Relay() {
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  lastKey = taken = MonotonicNs();
  asked = -1;
  player = shown = true;
  ending = notEnded;
  for (;;) {
    const long long now = MonotonicNs();
    Judge(now);
    const long long wake = NextWakeNs();
    const int ms =
        wake < 0 ? -1 : static_cast<int>((wake > now ? wake - now + 999999 : 0) / 1000000);
    struct pollfd fds[4 + broadcastPollMax];
    const int count = PollFds(fds);
    if (poll(fds, static_cast<nfds_t>(count), ms) < 0 && errno != EINTR)
      return; // cannot happen with these descriptors; the game ends with the gate
    if (fds[0].revents != 0)
      DrainWoken();
    BroadcastPolled(fds + 4, count - 4);
    BroadcastTick(MonotonicNs());
    if (resized) {
      resized = 0;
      struct winsize size {};
      if (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0)
        ioctl(master, TIOCSWINSZ, &size);
    }
    if (frameFrom == frameTo && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
        !OnGameOutput())
      break; // the game has closed its terminal
    // A frame just read goes out at once, where the player's terminal has
    // room, as it nearly always has.
    SendFrame();
    if (fds[2].revents != 0)
      OnPlayerInput();
    SendKeys();
  }
  BroadcastEnd();
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

} // namespace

bool Play(long number, Ending &why) {
  if (!StartGame(settings.game)) {
    Log("could not start the game", settings.game, errno);
    return false;
  }
  idleNs = settings.idleS * 1000000000LL;
  if (number >= 0)
    BroadcastStart(number, pid);
  Relay();
  close(master);
  KeepScore(score, ending == notEnded);
  why = ending;
  return true;
}
