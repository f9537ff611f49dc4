#include "session.h"

#include <cerrno>
#include <cstdio>

#include "log.h"
#include "settings.h"
#include "user.h"

namespace {

// The line that says a session of what has ended for want of a key.
const char *IdleLine(const char *what) {
  static char line[128];
  const long idleS = settings.idleS;
  if (idleS % 60 == 0)
    std::snprintf(line, sizeof line, "wraptail: no key for %ld minutes; %s has ended.", idleS / 60,
                  what);
  else
    std::snprintf(line, sizeof line, "wraptail: no key for %ld seconds; %s has ended.", idleS,
                  what);
  return line;
}

// The line that says a session of what has ended since its terminal has
// taken or answered nothing for silentNs.
const char *SilentLine(const char *what) {
  static char line[128];
  std::snprintf(line, sizeof line,
                "wraptail: your terminal has not answered for %lld seconds; %s has ended.",
                silentNs / 1000000000LL, what);
  return line;
}

// The session between its places taken and given back: the exit status,
// and in farewell the line to say once they are, or nullptr.
int Run(const Account &account, Place &fromAddress, Place &inAll, const char *&farewell) {
  farewell = cannot;
  if (!Sweep()) {
    Log("cannot read the places' folder", settings.run, errno);
    return 1;
  }
  farewell = TakePlaces(account.places, fromAddress, inAll);
  if (farewell != nullptr)
    return 1;
  if (hangUps)
    return 0;
  if (!TakeTerminal()) {
    Log("cannot read the terminal's settings", account.name, errno);
    farewell = cannot;
    return 1;
  }
  TakeResizes();
  Ending ending = notEnded;
  const bool ran = account.run(inAll.number, ending);
  GiveTerminal();
  if (!ran) {
    farewell = cannot;
    return 1;
  }
  farewell = ending == idle   ? IdleLine(account.what)
             : ending == gone ? SilentLine(account.what)
                              : nullptr;
  return 0;
}

} // namespace

int Serve(const Account &account) {
  Place fromAddress, inAll;
  const char *farewell = nullptr;
  const int status = Run(account, fromAddress, inAll, farewell);
  GivePlace(inAll);
  GivePlace(fromAddress);
  if (farewell != nullptr)
    Say(farewell);
  return status;
}
