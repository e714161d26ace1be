// Previews: disposable copies of the account's deployment.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "binding/checks.h"
#include "binding/class_defs.h"
#include "binding/objects/object.h"
#include "binding/records/record_types.h"
#include "sdk_core/account/previews.h"

namespace ze::binding {
namespace {
namespace previews_class {

// Both arguments are passed on unchecked, including an `image_tag` that was left out, which
// travels as an empty optional. The closure is mutable so that the tag can be moved into the core
// call.
Async<core::previews::Detail> create(const core::ClientHandle& client, std::optional<std::string> image_tag,
                                     bool fork_volumes) {
  return [client, image_tag = std::move(image_tag), fork_volumes](auto done) mutable {
    core::previews::create(client, std::move(image_tag), fork_volumes, std::move(done));
  };
}
constexpr auto kCreate = method<&create>(
    kPreviewsClass, "create",
    "Brings a preview up from `image_tag` and returns its `PreviewDetail`\n"
    "as soon as it exists, before its services are healthy: poll `get`\n"
    "to watch them come up. `fork_volumes` gives it copies of the live\n"
    "volumes instead of empty ones, never the live volumes themselves.\n"
    "Raises NotFound when the tag does not exist.",
    arg("image_tag"), arg("fork_volumes", false));

// Takes no input, so there is nothing to refuse; the closure only keeps a copy of the client
// handle for the call.
Async<std::vector<rpc::Preview>> list(const core::ClientHandle& client) {
  return [client](auto done) { core::previews::list(client, std::move(done)); };
}
constexpr auto kList = method<&list>(
    kPreviewsClass, "list", "Every preview with its service and health counts, as `Preview` records.");

// The id is parsed at the call, and malformed text is refused with an error naming the preview id
// before the core call is reached. A well-formed id of a preview that is gone passes this check
// and fails only later, as NotFound.
Async<core::previews::Detail> get(const core::ClientHandle& client, std::string id) {
  auto preview_id = parse_id_arg("preview id", id);
  if (!preview_id) return refuse(std::move(preview_id).error());
  return [client, preview_id = *preview_id](auto done) { core::previews::get(client, preview_id, std::move(done)); };
}
constexpr auto kGet = method<&get>(
    kPreviewsClass, "get", "One preview with a row per service. Raises NotFound when it is gone.", arg("id"));

// Resolves to a monostate: success carries no data, so a failure is the only thing to tell the
// caller.
Async<std::monostate> stop(const core::ClientHandle& client, std::string id) {
  auto preview_id = parse_id_arg("preview id", id);
  if (!preview_id) return refuse(std::move(preview_id).error());
  return [client, preview_id = *preview_id](auto done) { core::previews::stop(client, preview_id, std::move(done)); };
}
constexpr auto kStop = method<&stop>(
    kPreviewsClass, "stop", "Tears a preview down. Raises NotFound when it is already gone.", arg("id"));

// Only the form of the id is checked here; whether the preview's state allows the promotion is
// answered by the core call. Success gives the same detail type as `create` and `get`.
Async<core::previews::Detail> promote(const core::ClientHandle& client, std::string id) {
  auto preview_id = parse_id_arg("preview id", id);
  if (!preview_id) return refuse(std::move(preview_id).error());
  return [client, preview_id = *preview_id](auto done) {
    core::previews::promote(client, preview_id, std::move(done));
  };
}
constexpr auto kPromote = method<&promote>(
    kPreviewsClass, "promote",
    "Makes a preview the live deployment. Raises Conflict when its state\n"
    "does not allow it.",
    arg("id"));

// A method declared above is visible to Python only once it is listed in this table.
PyObject* build() {
  return build_object_type(kPreviewsClass.name, "Disposable copies of a deployment.", sizeof(HandleObject),
                           method_table<kCreate, kList, kGet, kStop, kPromote>(), nullptr, release_handle_object);
}

}  // namespace previews_class
}  // namespace

template <>
PyObject* build_class<ClassId::Previews>() {
  return previews_class::build();
}

}  // namespace ze::binding
