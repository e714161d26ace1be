// Client: the entry point of the Python surface.
//
// Construction resolves arguments, environment and configuration files into
// the shared client state and opens nothing; the getters hand out namespace
// objects sharing that state; me() is the one asynchronous method.
#include <optional>
#include <string>

#include "binding/async_call.h"
#include "binding/class_defs.h"
#include "binding/objects/object.h"
#include "binding/records/me.h"
#include "config/env.h"
#include "sdk_core/account.h"
#include "sdk_core/client.h"

namespace ze::binding {
namespace {

constexpr const char* kNewParams[] = {"token", "base_url"};
constexpr ParameterTable kNewTable{"Client", "__new__", ParamNames::of(kNewParams), 0, {}, nullptr};

PyObject* client_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return enter_object([&]() -> PyResult<PyObject*> {
    std::array<PyObject*, 2> slots{};
    if (auto r = match_tuple(kNewTable, args, kwargs, slots); !r) return fail(std::move(r).error());
    auto token = extract_optional_arg<std::string>(slots[0], "token");
    if (!token) return fail(std::move(token).error());
    auto base_url = extract_optional_arg<std::string>(slots[1], "base_url");
    if (!base_url) return fail(std::move(base_url).error());

    // The environment is read here, on the caller's thread under the
    // interpreter lock; nothing later reads it from another thread.
    const config::Environment env = config::Environment::capture();
    auto client = core::new_client(env, *token, *base_url);
    if (!client) return fail(ze_error_to_py(std::move(client).error()));

    auto instance = allocate_instance(type);
    if (!instance) return instance;
    ::new (&reinterpret_cast<HandleObject*>(*instance)->client)
        core::ClientHandle(std::move(client).value());
    return instance;
  });
}

PyObject* client_base_url(PyObject* self, PyObject*) {
  return enter_object([&]() -> PyResult<PyObject*> {
    auto client = client_of(self, kClientClass);
    if (!client) return fail(std::move(client).error());
    return Conv<std::string>::to_py((**client)->settings().base_url.href());
  });
}

PyObject* client_me(PyObject* self, PyObject*) {
  return enter_object([&]() -> PyResult<PyObject*> {
    auto client = client_of(self, kClientClass);
    if (!client) return fail(std::move(client).error());
    core::ClientHandle state = **client;  // the body's own reference
    return start_async<std::optional<core::User>>(
        me_from_core, [&](auto done) { core::me(state, std::move(done)); });
  });
}

PyObject* client_regions(PyObject* self, PyObject*) {
  return enter_object([&]() -> PyResult<PyObject*> {
    auto client = client_of(self, kClientClass);
    if (!client) return fail(std::move(client).error());
    return new_handle_object(kRegionsClass, **client);
  });
}

// In the order of the class's method table; the namespace getters of the
// other areas join it as their classes land.
PyMethodDef kMethods[] = {
    {"base_url", client_base_url, METH_NOARGS,
     "base_url($self)\n--\n\nThe API base URL this client talks to, as the URL parser\n"
     "normalised it."},
    {"me", client_me, METH_NOARGS,
     "me($self)\n--\n\nThe account this client's credential belongs to."},
    {"regions", client_regions, METH_NOARGS,
     "regions($self)\n--\n\nWhere machines can be placed."},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char* kClientDoc =
    "Client(token=None, base_url=None)\n--\n\n"
    "A connection to the ze platform.\n"
    "\n"
    "Construction reads the credential and the API base URL from the\n"
    "arguments, the environment (ZE_TOKEN, ZE_SERVER, ZE_TLS_CA_FILE) and\n"
    "the configuration files, and opens nothing: the first call that needs\n"
    "the network connects.";

PyObject* build() {
  return build_object_type("Client", kClientDoc, sizeof(HandleObject), kMethods, client_new,
                           release_handle_object);
}

}  // namespace

ClassDef kClientClass{"Client", ClassKind::client, &build};

}  // namespace ze::binding
