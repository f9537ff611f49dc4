// The POSIX platform layer on a pipe: keys, end of input and the pause.
#include <chrono>
#include <csignal>

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(KeyWaiting());
  EXPECT_LT(MillisecondsSince(start), 5.0) << "the check must not wait for a key";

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
  start = Clock::now();
  for (int i = 0; i < 100; i++)
    EXPECT_FALSE(KeyWaiting()) << "no key waits after the end of input";
  EXPECT_LT(MillisecondsSince(start), 5.0);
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
  const Clock::time_point start = Clock::now();
  Pause(10);
  const double took = MillisecondsSince(start);
  struct itimerval off {};
  setitimer(ITIMER_REAL, &off, nullptr);
  EXPECT_GE(took, 10.0);
  EXPECT_LT(took, 50.0);
}

} // namespace
