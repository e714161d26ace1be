// Regions: where the account can place machines.
#include <vector>

#include "binding/class_defs.h"
#include "binding/objects/object.h"
#include "binding/records/record_types.h"
#include "sdk_core/account/regions.h"

namespace ze::binding {
namespace {
namespace regions_class {

// Copies the client handle into the closure, so the call doesn't depend on the Python object
// staying alive.
Async<std::vector<rpc::Region>> list(const core::ClientHandle& client) {
  return [client](auto done) { core::list_regions(client, std::move(done)); };
}
constexpr auto kList = method<&list>(
    kRegionsClass, "list",
    "The regions this account can place machines in, as `Region`\n"
    "records. The `slug` of each is what a machine's `region` option\n"
    "and ZE_REGION accept.");

// The null constructor bars instantiation from Python. The deallocator must match HandleObject,
// whose client handle it destroys.
PyObject* build() {
  return build_object_type(kRegionsClass.name, "Where machines can be placed.", sizeof(HandleObject),
                           method_table<kList>(), nullptr, release_handle_object);
}

}  // namespace regions_class
}  // namespace

// Lets other source files reach the builder, which the unnamed namespace hides from them.
template <>
PyObject* build_class<ClassId::Regions>() {
  return regions_class::build();
}

}  // namespace ze::binding
