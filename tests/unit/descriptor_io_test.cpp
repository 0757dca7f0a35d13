#include "common/descriptor_io.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace valkoris {
namespace {

// More than a pipe holds, written from another thread while the reading end
// is non-blocking: the writes are partial and the reads find the pipe empty
// now and then; every byte arrives in order all the same.
TEST(DescriptorIo, RoundTripThroughAPipeLargerThanItsBuffer) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  std::vector<unsigned char> sent(1 << 20);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    sent[i] = static_cast<unsigned char>(i * 7 + i / 251);
  }
  bool written = false;
  std::thread writer([&] {
    written = WriteAll(fds[1], sent.data(), sent.size());
    close(fds[1]);
  });
  std::vector<unsigned char> got(sent.size() + 1);
  std::size_t length = 0;
  const bool read = ReadAll(fds[0], got.data(), got.size(), &length);
  writer.join();
  close(fds[0]);
  EXPECT_TRUE(written);
  EXPECT_TRUE(read);
  ASSERT_EQ(length, sent.size());
  EXPECT_EQ(std::memcmp(got.data(), sent.data(), sent.size()), 0);
}

// A full buffer ends the read, whatever follows; the rest stays unread.
TEST(DescriptorIo, ReadStopsWhenTheBufferIsFull) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_TRUE(WriteAll(fds[1], "abcdef", 6));
  char buffer[4];
  std::size_t length = 0;
  EXPECT_TRUE(ReadAll(fds[0], buffer, sizeof buffer, &length));
  EXPECT_EQ(length, sizeof buffer);
  EXPECT_EQ(std::memcmp(buffer, "abcd", 4), 0);
  close(fds[1]);
  EXPECT_TRUE(ReadAll(fds[0], buffer, sizeof buffer, &length));
  EXPECT_EQ(length, 2u);
  close(fds[0]);
}

TEST(DescriptorIo, FailuresSetErrno) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  std::size_t length = 1;
  char buffer[4];
  errno = 0;
  EXPECT_FALSE(ReadAll(fds[0], buffer, sizeof buffer, &length));
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(length, 0u);
  // No reader: the write fails (the test ignores SIGPIPE for it).
  signal(SIGPIPE, SIG_IGN);
  errno = 0;
  EXPECT_FALSE(WriteAll(fds[1], "x", 1));
  EXPECT_EQ(errno, EPIPE);
  signal(SIGPIPE, SIG_DFL);
  close(fds[1]);
}

}  // namespace
}  // namespace valkoris
