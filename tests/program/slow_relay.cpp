// A slow network link of its own on the loopback, between a client and a
// server on 127.0.0.1: each way it carries RATE bytes a second (0: no
// limit) and delivers each byte DELAY ms after it was sent, as a link of
// that rate and latency does. What the link cannot carry yet waits in the
// relay's queue, as in a router's, up to 64 kB a way; beyond that the relay
// stops reading, and the sender's socket fills.
//
// It listens on a port of its own, which it writes to PORT_FILE once it
// listens, and passes each connection to TARGET_PORT, one connection at a
// time, until it is killed.
// Usage: slow_relay PORT_FILE TARGET_PORT RATE DELAY_MS
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t queueLimit = 65536; // bytes a way waiting in the relay, at most
constexpr std::size_t segment = 1448;     // bytes read at a time: a TCP segment's payload

// One way of the link: bytes read from one socket, delivered to the other.
struct Way {
  int from, to;
  struct Piece {
    Clock::time_point due; // when it reaches the far end
    std::string bytes;
  };
  std::deque<Piece> queue;
  std::size_t queued = 0;
  Clock::time_point wireFree; // when the link has sent all it has been given
  bool readEnded = false;
  bool shutDown = false;
};

double rate;           // bytes a second, or 0
Clock::duration delay; // each way's latency

// Reads a segment onto the way's queue, timed as the link would carry it;
// false at the end of its input.
bool Read(Way &w) {
  char buf[segment];
  const ssize_t n = read(w.from, buf, sizeof buf);
  if (n < 0 && (errno == EAGAIN || errno == EINTR))
    return true;
  if (n <= 0)
    return false;
  const Clock::time_point now = Clock::now();
  const Clock::time_point sent = std::max(now, w.wireFree);
  w.wireFree = rate > 0 ? sent + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(static_cast<double>(n) / rate))
                        : sent;
  w.queue.push_back({w.wireFree + delay, std::string(buf, static_cast<std::size_t>(n))});
  w.queued += static_cast<std::size_t>(n);
  return true;
}

// Delivers what is due; false if the far end has gone.
bool Deliver(Way &w) {
  while (!w.queue.empty() && w.queue.front().due <= Clock::now()) {
    std::string &bytes = w.queue.front().bytes;
    const ssize_t n = write(w.to, bytes.data(), bytes.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
      return true;
    if (n < 0)
      return false;
    w.queued -= static_cast<std::size_t>(n);
    bytes.erase(0, static_cast<std::size_t>(n));
    if (bytes.empty())
      w.queue.pop_front();
  }
  if (w.readEnded && w.queue.empty() && !w.shutDown) {
    shutdown(w.to, SHUT_WR);
    w.shutDown = true;
  }
  return true;
}

int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
    std::perror("slow_relay: connect");
    if (fd >= 0)
      close(fd);
    return -1;
  }
  return fd;
}

// Passes one connection both ways until both have ended.
void Relay(int client, int server) {
  for (int fd : {client, server}) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  Way ways[2] = {{client, server, {}, 0, {}, false, false},
                 {server, client, {}, 0, {}, false, false}};
  while (!(ways[0].shutDown && ways[1].shutDown)) {
    struct pollfd p[2] = {{client, 0, 0}, {server, 0, 0}};
    int waitMs = 100;
    for (int i = 0; i < 2; i++) {
      Way &w = ways[i];
      if (!w.readEnded && w.queued < queueLimit)
        p[i].events |= POLLIN;
      if (!w.queue.empty()) {
        const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(w.queue.front().due -
                                                                               Clock::now());
        if (due.count() <= 0)
          p[1 - i].events |= POLLOUT;
        else
          waitMs = std::min(waitMs, static_cast<int>(due.count()) + 1);
      }
    }
    for (struct pollfd &one : p)
      one.fd = one.events != 0 ? one.fd : -1; // nothing asked of it: not even its hang-up
    if (poll(p, 2, waitMs) < 0 && errno != EINTR)
      return;
    for (int i = 0; i < 2; i++) {
      Way &w = ways[i];
      if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) && !w.readEnded && !Read(w))
        w.readEnded = true;
      if (!Deliver(w))
        return;
    }
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: slow_relay PORT_FILE TARGET_PORT RATE DELAY_MS\n");
    return 2;
  }
  const int target = std::atoi(argv[2]);
  rate = std::atof(argv[3]);
  delay = std::chrono::milliseconds(std::atoi(argv[4]));
  std::signal(SIGPIPE, SIG_IGN);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<struct sockaddr *>(&address), length) != 0 ||
      listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<struct sockaddr *>(&address), &length) != 0) {
    std::perror("slow_relay: listen");
    return 1;
  }
  // Written aside and renamed, so that a reader finds the whole number.
  const std::string portFile = argv[1], written = portFile + ".new";
  FILE *f = std::fopen(written.c_str(), "w");
  if (f == nullptr || std::fprintf(f, "%d\n", ntohs(address.sin_port)) < 0 || std::fclose(f) != 0 ||
      std::rename(written.c_str(), portFile.c_str()) != 0) {
    std::perror("slow_relay: port file");
    return 1;
  }
  for (;;) {
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0)
      continue;
    const int server = Connect(target);
    if (server >= 0) {
      Relay(client, server);
      close(server);
    }
    close(client);
  }
}
