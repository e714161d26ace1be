// Me: the authenticated account as Python sees it: the id, username and
// email of the platform's rpc::User (its other fields are not shown). A
// record built by a caller keeps its texts as given.
#pragma once

#include "binding/values.h"
#include "rpc_types/account.h"

namespace ze::binding {

template <>
struct RecordTraits<rpc::User> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
