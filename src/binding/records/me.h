// Me: the authenticated account as Python sees it: the id, username and
// email of the platform's rpc::User (its other fields are not shown). A
// record built by a caller keeps its texts as given.
#pragma once

#include <optional>
#include <string>

#include "binding/values.h"
#include "rpc_types/account.h"

namespace ze::binding {

struct Me {
  std::string id;  // UUID text from the platform; any text when built
  std::string username;
  std::optional<std::string> email;
};

template <>
struct RecordTraits<Me> {
  static const RecordClass& record_class();
};

// The account a reply names. Pure; any thread.
Me me_from_core(rpc::User user);

}  // namespace ze::binding
