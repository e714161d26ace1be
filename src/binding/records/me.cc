/*
 * Binds rpc::User to its Python class through one constant table, which both builds the class and
 * describes it to value conversions.
 */
#include "binding/records/record_types.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

// Row order sets the order of constructor parameters, keys() and repr.
constexpr RecordField kMeFields[] = {
    from<&rpc::User::id>("id", "Stable user id."),
    from<&rpc::User::username>("username", "Login handle."),
    from<&rpc::User::email>("email", "Contact address, if the account has one."),
};

constexpr RecordClass kMeRecord{"The authenticated account.", kMeFields, record_ops<rpc::User>(),
                                &kMeClass};

}  // namespace

template <>
PyObject* build_class<ClassId::Me>() {
  return record_type<&kMeRecord>();
}

const RecordClass& RecordTraits<rpc::User>::record_class() { return kMeRecord; }

}  // namespace ze::binding
