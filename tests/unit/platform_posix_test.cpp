// The POSIX platform layer on a pipe: keys, end of input and the pause.
#include <algorithm>
#include <chrono>
#include <csignal>

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform.h"
#include "terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The fastest of five runs of f, in milliseconds: a bound on how long f takes
// that a busy machine's preemptions do not push up, as they cannot hit all five.
template <typename F> double Fastest(F f) {
  double fastest = 1e9;
  for (int i = 0; i < 5; i++) {
    const Clock::time_point start = Clock::now();
    f();
    fastest = std::min(fastest, MillisecondsSince(start));
  }
  return fastest;
}

// Standard input replaced by a pipe for the test's lifetime.
class PipeInput : public ::testing::Test {
protected:
  int writer = -1;
  int savedStdin = -1;
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    savedStdin = dup(STDIN_FILENO);
    ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
    close(fds[0]);
    writer = fds[1];
  }
  void TearDown() override {
    if (writer >= 0)
      close(writer);
    dup2(savedStdin, STDIN_FILENO);
    close(savedStdin);
  }
};

// The whole life of the input in one test, since its end is for good.
TEST_F(PipeInput, OneByteAtATimeWithoutBlockingUntilTheEnd) {
  EXPECT_LT(Fastest([] { EXPECT_FALSE(KeyWaiting()); }), 5.0)
      << "the check must not wait for a key";

  ASSERT_EQ(write(writer,
                  "a\xe0"
                  "b",
                  3),
            3);
  ASSERT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadKey(), 'a');
  ASSERT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadKey(), 0xe0);
  // Nothing was read ahead: the last byte is still in the pipe.
  char left = 0;
  ASSERT_EQ(read(STDIN_FILENO, &left, 1), 1);
  EXPECT_EQ(left, 'b');
  EXPECT_FALSE(KeyWaiting());

  close(writer);
  writer = -1;
  if (KeyWaiting()) {
    EXPECT_EQ(ReadKey(), -1);
  }
  EXPECT_LT(Fastest([] {
              for (int i = 0; i < 20; i++)
                EXPECT_FALSE(KeyWaiting()) << "no key waits after the end of input";
            }),
            5.0);
}

void Ignore(int) {}

TEST(Pause, LastsItsFullLengthThroughSignals) {
  struct sigaction action {};
  action.sa_handler = Ignore; // no SA_RESTART: the signal interrupts the sleep
  sigaction(SIGALRM, &action, nullptr);
  struct itimerval every2ms {};
  every2ms.it_value.tv_usec = 2000;
  every2ms.it_interval.tv_usec = 2000;
  setitimer(ITIMER_REAL, &every2ms, nullptr);
  const double fastest = Fastest([] { Pause(10); });
  struct itimerval off {};
  setitimer(ITIMER_REAL, &off, nullptr);
  EXPECT_GE(fastest, 10.0);
  EXPECT_LT(fastest, 50.0);
}

} // namespace
