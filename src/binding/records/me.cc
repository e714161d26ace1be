#include "binding/records/me.h"

#include <utility>

#include "binding/class_defs.h"
#include "binding/records/ids.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

constexpr RecordField kMeFields[] = {
    field<&Me::id>("id", "Stable user id."),
    field<&Me::username>("username", "Login handle."),
    field<&Me::email>("email", "Contact address, if the account has one."),
};

constexpr RecordClass kMeRecord{"Me", "The authenticated account.", kMeFields, record_ops<Me>(), &kMeClass};

}  // namespace

ClassDef kMeClass = record_class_def<&kMeRecord>();

const RecordClass& RecordTraits<Me>::record_class() { return kMeRecord; }

Me me_from_core(rpc::User user) {
  return Me{id_text(user.id), std::move(user.username), std::move(user.email)};
}

}  // namespace ze::binding
