#include "support/random.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <vector>

namespace ze {
namespace {

// Every byte of buffers of odd and large sizes is written: a zeroed buffer
// keeps only the zeros chance leaves (about 1 in 256), and two draws differ.
TEST(Random, FillsEveryByteAndDrawsDiffer) {
  for (std::size_t size : std::initializer_list<std::size_t>{1, 7, 33, 4096, 70000}) {
    std::vector<std::uint8_t> a(size, 0), b(size, 0);
    random_bytes(a);
    random_bytes(b);
    if (size >= 33) {
      EXPECT_NE(a, b) << size;
      const auto zeros = static_cast<std::size_t>(std::count(a.begin(), a.end(), 0));
      EXPECT_LT(zeros, size / 64 + 4) << size;
      // The tail is reached too, not just a prefix.
      EXPECT_FALSE(std::all_of(a.end() - 16, a.end(), [](std::uint8_t v) { return v == 0; })) << size;
    }
  }
  std::array<std::uint8_t, 0> none{};
  random_bytes(none);
}

TEST(Random, U64DrawsAreDistinct) {
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(random_u64());
  EXPECT_EQ(seen.size(), 1000u);
}

// Small draws come from a block the thread drew ahead: draws that cross
// from one block into the next are whole and never repeat.
TEST(Random, SmallDrawsAcrossBlocksAreDistinct) {
  std::set<std::vector<std::uint8_t>> seen;
  for (int i = 0; i < 200; ++i) {
    std::vector<std::uint8_t> draw(40, 0);
    random_bytes(draw);
    EXPECT_FALSE(std::all_of(draw.end() - 8, draw.end(), [](std::uint8_t v) { return v == 0; })) << i;
    seen.insert(draw);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// A forked child starts with a copy of its parent's block; it must not hand
// out the bytes the parent hands out next.
TEST(Random, ForkedChildDoesNotRepeatItsParent) {
  std::array<std::uint8_t, 16> first{};
  random_bytes(first);  // this thread now holds a block
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::array<std::uint8_t, 16> drawn{};
    random_bytes(drawn);
    const bool written = write(pipe_fds[1], drawn.data(), drawn.size()) == static_cast<ssize_t>(drawn.size());
    _exit(written ? 0 : 1);
  }
  std::array<std::uint8_t, 16> parent{}, in_child{};
  random_bytes(parent);
  ASSERT_EQ(read(pipe_fds[0], in_child.data(), in_child.size()), static_cast<ssize_t>(in_child.size()));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  EXPECT_NE(parent, in_child);
}

}  // namespace
}  // namespace ze
