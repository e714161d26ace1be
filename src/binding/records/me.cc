#include "binding/records/me.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

constexpr RecordField kMeFields[] = {
    field<&rpc::User::id>("id", "Stable user id."),
    field<&rpc::User::username>("username", "Login handle."),
    field<&rpc::User::email>("email", "Contact address, if the account has one."),
};

constexpr RecordClass kMeRecord{"Me", "The authenticated account.", kMeFields,
                                record_ops<rpc::User>(), &kMeClass};

}  // namespace

ClassDef kMeClass = record_class_def<&kMeRecord>();

const RecordClass& RecordTraits<rpc::User>::record_class() { return kMeRecord; }

}  // namespace ze::binding
