// The end-of-test check of the simulator fixtures: what a test made on the
// client core's side (a client's state, a transport) is held by every call,
// stream, session or forward started on it, and let go when that ends. So
// once the test has let go of its own references, each must be gone within
// moments: one that stays names a lifetime fault of the test that made it
// (something it started outlived it), which fails that test rather than a
// later one.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace ze::test {

// Test thread only.
template <class T>
class ReleaseCheck {
 public:
  // Runs what has to run until `done` holds; false when it gave up first.
  using RunUntil = std::function<bool(const std::function<bool()>& done)>;

  void track(const std::shared_ptr<T>& made) { made_.push_back(made); }

  // Fails the running test, saying `held`, unless everything tracked is
  // gone before `run_until` gives up.
  void expect_released(const RunUntil& run_until, std::string_view held) const {
    const bool released = run_until([this] {
      return std::all_of(made_.begin(), made_.end(), [](const auto& made) { return made.expired(); });
    });
    EXPECT_TRUE(released) << held;
  }

 private:
  std::vector<std::weak_ptr<T>> made_;
};

}  // namespace ze::test
