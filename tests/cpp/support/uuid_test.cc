#include "support/uuid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

namespace ze::uuid {
namespace {

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

std::uint64_t timestamp_of(const Uuid& u) {
  std::uint64_t ms = 0;
  for (int i = 0; i < 6; ++i) ms = ms << 8 | u.bytes()[i];
  return ms;
}

TEST(Uuid, TextForms) {
  Uuid::Bytes b{};
  for (int i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(0x10 * (i % 16) + 0x0A);
  Uuid u(b);
  EXPECT_EQ(u.hyphenated(), "0a1a2a3a-4a5a-6a7a-8a9a-aabacadaeafa");
  EXPECT_EQ(u.simple(), "0a1a2a3a4a5a6a7a8a9aaabacadaeafa");
  EXPECT_EQ(Uuid().hyphenated(), "00000000-0000-0000-0000-000000000000");

  auto parsed = Uuid::parse("0A1A2A3A-4a5a-6a7a-8a9a-AABACADAEAFA");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, u);
  for (const char* bad : {"", "0a1a2a3a4a5a6a7a8a9aaabacadaeafa", "0a1a2a3a-4a5a-6a7a-8a9a-aabacadaeafg",
                          "0a1a2a3a-4a5a-6a7a8-a9a-aabacadaeafa", "0a1a2a3a-4a5a-6a7a-8a9a-aabacadaeafa0"})
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
}

// The writers put every byte value's digits in place and touch nothing
// around their text: callers write an id into the middle of a larger value.
TEST(Uuid, WritersFillExactlyTheirTextForEveryByte) {
  for (int first = 0; first < 256; first += 16) {
    Uuid::Bytes b;
    for (int i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(first + i);
    const Uuid u(b);
    std::string hyphenated, simple;
    for (int i = 0; i < 16; ++i) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02x", b[i]);
      if (i == 4 || i == 6 || i == 8 || i == 10) hyphenated += '-';
      hyphenated += digits;
      simple += digits;
    }
    const struct {
      void (Uuid::*write)(char*) const;
      const std::string& text;
      std::string as_string;
    } cases[] = {
        {&Uuid::write_hyphenated, hyphenated, u.hyphenated()},
        {&Uuid::write_simple, simple, u.simple()},
    };
    for (const auto& c : cases) {
      std::string buffer(c.text.size() + 2, '#');
      (u.*c.write)(buffer.data() + 1);
      EXPECT_EQ(buffer, "#" + c.text + "#");
      EXPECT_EQ(c.as_string, c.text);
    }
  }
}

TEST(Uuid, V4HasVersionVariantAndIsUnique) {
  std::set<Uuid> seen;
  for (int i = 0; i < 10000; ++i) {
    Uuid u = new_v4();
    ASSERT_EQ(u.version(), 4);
    ASSERT_TRUE(u.is_rfc_variant());
    ASSERT_TRUE(seen.insert(u).second) << "duplicate " << u.hyphenated();
  }
}

TEST(Uuid, V7CarriesTheClockAndSortsInCreationOrder) {
  const std::uint64_t before = now_ms();
  std::vector<Uuid> ids;
  for (int i = 0; i < 10000; ++i) ids.push_back(new_v7());
  const std::uint64_t after = now_ms();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_EQ(ids[i].version(), 7);
    ASSERT_TRUE(ids[i].is_rfc_variant());
    // The counter may borrow a millisecond or two when it runs out.
    ASSERT_GE(timestamp_of(ids[i]), before);
    ASSERT_LE(timestamp_of(ids[i]), after + 2);
    if (i > 0) {
      ASSERT_LT(ids[i - 1], ids[i]) << "at " << i;
      // Sorting the text form gives the same order as the bytes.
      ASSERT_LT(ids[i - 1].hyphenated(), ids[i].hyphenated());
    }
  }
}

TEST(Uuid, V7IsUniqueAcrossThreads) {
  constexpr int kThreads = 4, kEach = 5000;
  std::vector<std::vector<Uuid>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) made[t].push_back(new_v7());
    });
  for (auto& th : threads) th.join();
  std::set<Uuid> all;
  for (const auto& v : made) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(Uuid, V7CounterRules) {
  constexpr std::uint64_t kMax = (std::uint64_t{1} << V7Counter::kCounterBits) - 1;
  V7Counter c;
  // A new millisecond restarts the counter from the seed with its top bit
  // clear.
  auto s = c.next(1000, ~std::uint64_t{0});
  EXPECT_EQ(s.unix_ms, 1000u);
  EXPECT_EQ(s.counter, kMax >> 1);
  // Same millisecond: the counter counts on.
  s = c.next(1000, 0);
  EXPECT_EQ(s.unix_ms, 1000u);
  EXPECT_EQ(s.counter, (kMax >> 1) + 1);
  // The clock steps back: the timestamp holds, the counter counts on.
  s = c.next(900, 0);
  EXPECT_EQ(s.unix_ms, 1000u);
  EXPECT_EQ(s.counter, (kMax >> 1) + 2);
  // The clock moves on: restart from the seed.
  s = c.next(1001, 5);
  EXPECT_EQ(s.unix_ms, 1001u);
  EXPECT_EQ(s.counter, 5u);

  // An exhausted counter borrows the next millisecond, and the clock
  // catching up later does not go back.
  V7Counter full(V7Counter::Stamp{2000, kMax});
  s = full.next(2000, 7);
  EXPECT_EQ(s.unix_ms, 2001u);
  EXPECT_EQ(s.counter, 7u);
  s = full.next(2000, 9);
  EXPECT_EQ(s.unix_ms, 2001u);
  EXPECT_EQ(s.counter, 8u);
}

TEST(Uuid, V7Layout) {
  // 48-bit milliseconds, version 7, the counter's top 12 bits, the variant,
  // the counter's low 30 bits, then 32 random bits.
  V7Counter::Stamp stamp{0x0123456789AB, (std::uint64_t{0xABC} << 30) | 0x3FFFFFFF};
  Uuid u = v7_from(stamp, 0xDEADBEEF);
  EXPECT_EQ(u.hyphenated(), "01234567-89ab-7abc-bfff-ffffdeadbeef");
  EXPECT_EQ(u.version(), 7);
  EXPECT_TRUE(u.is_rfc_variant());
  // A larger counter in the same millisecond gives a larger id whatever the
  // random tail.
  EXPECT_LT(v7_from({5, 1}, 0xFFFFFFFF), v7_from({5, 2}, 0));
  EXPECT_LT(v7_from({5, (std::uint64_t{1} << 42) - 1}, 0xFFFFFFFF), v7_from({6, 0}, 0));
}

}  // namespace
}  // namespace ze::uuid
