// The per-client map from a machine name, exactly as a caller wrote it, to
// the machine's id: a name costs one "vm.get_by_name" per client, not one
// per call.
//
// Thread contract: any thread. The lock is held only for a lookup or an
// update, never across a call, and no other lock is taken under it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "support/uuid.h"

namespace ze::core {

class VmNameCache {
 public:
  std::optional<uuid::Uuid> find(std::string_view name) const {
    std::lock_guard lock(mutex_);
    if (entries_.empty()) return std::nullopt;
    auto it = entries_.find(std::string(name));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

  // A later insert of the same name replaces the id.
  void insert(std::string name, uuid::Uuid id) {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(std::move(name), id);
  }

  // Drops `name` if it still maps to `id`: a concurrent resolve that learnt
  // a newer id for the name keeps its entry.
  void forget(std::string_view name, uuid::Uuid id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::string(name));
    if (it != entries_.end() && it->second == id) entries_.erase(it);
  }

  // Drops every name of the machine `id` (it was renamed or deleted).
  void forget_machine(uuid::Uuid id) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& entry) { return entry.second == id; });
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, uuid::Uuid> entries_;
};

}  // namespace ze::core
