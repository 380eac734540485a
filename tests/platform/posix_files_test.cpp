// The POSIX files: the streams' writes survive signals that interrupt them.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"

namespace ostrelin::test {
namespace {

std::atomic<int> gSignals{0};
void CountSignal(int) { ++gSignals; }

using PosixFiles = ScratchDirTest;

// A named output file that is a FIFO with a slow reader: its writes block, and a timer signal without
// SA_RESTART interrupts them every millisecond. Every byte still arrives, in order, and the close
// succeeds.
TEST_F(PosixFiles, WritesToASlowFifoSurviveInterruptingSignals) {
  const std::string fifo = dir_ + "/output.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<uint8_t> sent(1 << 20);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7 + i / 4096);

  std::vector<uint8_t> received;
  std::thread reader([&] {
    // The reader takes no signal: they reach the writing thread.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    std::ifstream in(fifo, std::ios::binary);
    char block[16384];
    while (in.read(block, sizeof block) || in.gcount() > 0) {
      received.insert(received.end(), block, block + in.gcount());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  struct sigaction action {};
  action.sa_handler = CountSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked write returns EINTR
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
  gSignals = 0;
  platform::Stream* stream = platform::files().OpenOutputFile(fifo.c_str());
  ASSERT_NE(stream, nullptr);
  const itimerval every{{0, 1000}, {0, 1000}};
  ::setitimer(ITIMER_REAL, &every, nullptr);
  size_t written = 0;
  for (size_t at = 0; at < sent.size(); at += 65536) written += stream->Write(sent.data() + at, 65536);
  const bool closed = platform::CloseStream(stream);
  const itimerval stop{};
  ::setitimer(ITIMER_REAL, &stop, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  reader.join();

  EXPECT_GT(gSignals.load(), 0);
  EXPECT_EQ(written, sent.size());
  EXPECT_TRUE(closed);
  EXPECT_EQ(received, sent);
  ::unlink(fifo.c_str());
}

}  // namespace
}  // namespace ostrelin::test
