// The arcade's gate: what every session of the arcade's accounts runs,
// whatever its client asked for. It is the accounts' shell and the arcade's
// sshd's ForceCommand, and it ignores its arguments (sshd runs it as
// "gate -c COMMAND"; the client's own command is in SSH_ORIGINAL_COMMAND,
// and is never run).
//
// The account play plays the game (play.cpp), and watch shows the games
// being played (watch.cpp); each session is counted among the arcade's
// limits (settings.h, places.h) and served the same way (session.cpp). It
// refuses a session without a terminal, and one over the arcade's limits,
// each with a line that says why.
//
// Whatever is typed ahead and whatever fails, the user sees the session or
// a line that says why not; what failed goes to the system's log. Ctrl-C
// and Ctrl-\ typed before the user's terminal is raw are ignored.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <pwd.h>
#include <unistd.h>

#include "log.h"
#include "play.h"
#include "session.h"
#include "settings.h"
#include "user.h"
#include "watch.h"

namespace {

// The lines that refuse a session over a limit.
const char tooManyGames[] = "wraptail: too many games from your address; try again when one ends.";
const char arcadeFull[] = "wraptail: the arcade is full; try again in a minute.";
const char tooManyWatchers[] =
    "wraptail: too many watchers from your address; try again when one leaves.";
const char watchersFull[] =
    "wraptail: the arcade has as many watchers as it takes; try again in a minute.";

} // namespace

int main() {
  // Typed before the user's terminal is raw, Ctrl-C and Ctrl-\ would end
  // the gate; a write to a user who has gone fails instead of ending it.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::printf("wraptail needs a terminal: ssh -t\n");
    return 1;
  }
  ReadSettings();
  if (!TakeSignals()) {
    Log("cannot make a pipe", "gate", errno);
    Say(cannot);
    return 1;
  }
  const PlaceKind games = {gameFromPlace, settings.perAddress, tooManyGames,
                           gamePlace,     settings.games,      arcadeFull};
  const PlaceKind watchers = {watcherFromPlace, settings.watchersPerAddress, tooManyWatchers,
                              watcherPlace,     settings.watchers,           watchersFull};
  const Account playing = {"play", games, "the game", Play};
  const Account watching = {"watch", watchers, "watching", Watch};
  const struct passwd *account = getpwuid(getuid());
  const bool watcher = account != nullptr && std::strcmp(account->pw_name, "watch") == 0;
  return Serve(watcher ? watching : playing);
}
