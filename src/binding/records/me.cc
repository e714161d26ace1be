#include "binding/records/me.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

constexpr RecordField kMeFields[] = {
    field<&Me::id>("id", "Stable user id."),
    field<&Me::username>("username", "Login handle."),
    field<&Me::email>("email", "Contact address, if the account has one."),
};

constexpr RecordClass kMeRecord{"Me", "The authenticated account.", kMeFields, record_ops<Me>(),
                                &kMeClass};

}  // namespace

ClassDef kMeClass = record_class_def<&kMeRecord>();

const RecordClass& RecordTraits<Me>::record_class() { return kMeRecord; }

Result<Me, core::ZeError> me_from_core(std::optional<core::User> user) {
  if (!user) {
    return fail(core::ZeError{core::ZeErrorKind::unauthorized,
                              "the credential resolved to no account"});
  }
  return Me{user->id.hyphenated(), std::move(user->username), std::move(user->email)};
}

}  // namespace ze::binding
