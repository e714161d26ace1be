// Regions: where the account can place machines.
#include <vector>

#include "binding/async_call.h"
#include "binding/class_defs.h"
#include "binding/objects/object.h"
#include "binding/records/region.h"
#include "sdk_core/regions.h"

namespace ze::binding {
namespace {

Result<std::vector<Region>, core::ZeError> converted(std::vector<core::Region> regions) {
  return regions_from_core(std::move(regions));
}

PyObject* regions_list(PyObject* self, PyObject*) {
  return enter_object([&]() -> PyResult<PyObject*> {
    auto client = client_of(self, kRegionsClass);
    if (!client) return fail(std::move(client).error());
    core::ClientHandle state = **client;  // the body's own reference
    return start_async<std::vector<core::Region>>(
        converted, [&](auto done) { core::list_regions(state, std::move(done)); });
  });
}

PyMethodDef kMethods[] = {
    {"list", regions_list, METH_NOARGS,
     "list($self)\n--\n\nThe regions this account can place machines in, as `Region`\n"
     "records. The `slug` of each is what a machine's `region` option\n"
     "and ZE_REGION accept."},
    {nullptr, nullptr, 0, nullptr},
};

PyObject* build() {
  return build_object_type("Regions", "Where machines can be placed.", sizeof(HandleObject),
                           kMethods, nullptr, release_handle_object);
}

}  // namespace

ClassDef kRegionsClass{"Regions", ClassKind::namespace_object, &build};

}  // namespace ze::binding
