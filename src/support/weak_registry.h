// A process-wide list of objects that something may have to reach at the
// end (the exit), without keeping any of them alive.
//
// Entries of objects gone are pruned whenever the list has doubled since
// the last prune, so it stays within twice the objects alive at once. Once
// closed, it takes nothing more.
//
// Thread contract: every member may be called from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace ze::support {

template <class T>
class WeakRegistry {
 public:
  // Adds `item`; false, adding nothing, once the registry is closed.
  bool add(const std::shared_ptr<T>& item) {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    if (items_.size() >= 2 * pruned_at_ + 16) {
      std::erase_if(items_, [](const std::weak_ptr<T>& i) { return i.expired(); });
      pruned_at_ = items_.size();
    }
    items_.push_back(item);
    return true;
  }

  // The objects still alive.
  std::vector<std::shared_ptr<T>> live() const {
    std::lock_guard lock(mu_);
    return live_locked();
  }

  // Takes nothing more from now on; the objects still alive.
  std::vector<std::shared_ptr<T>> close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    return live_locked();
  }

  // As close(), and lets go of every entry.
  std::vector<std::shared_ptr<T>> close_and_forget() {
    std::lock_guard lock(mu_);
    closed_ = true;
    auto alive = live_locked();
    items_.clear();
    return alive;
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  std::vector<std::shared_ptr<T>> live_locked() const {
    std::vector<std::shared_ptr<T>> alive;
    for (const auto& weak : items_) {
      if (auto item = weak.lock()) alive.push_back(std::move(item));
    }
    return alive;
  }

  mutable std::mutex mu_;
  std::vector<std::weak_ptr<T>> items_;
  std::size_t pruned_at_ = 0;
  bool closed_ = false;
};

}  // namespace ze::support
