// Templates: a region's cache of compiled template images.
#include <optional>
#include <string>
#include <vector>

#include "binding/checks.h"
#include "binding/class_defs.h"
#include "binding/objects/object.h"
#include "binding/records/record_types.h"
#include "sdk_core/account/templates.h"

namespace ze::binding {
namespace {
namespace templates_class {

using Client = core::ClientHandle;
using core::templates::TemplateImage;

// ZE_REGION is read here, at the call on the caller's thread; a refused
// region surfaces from the await with nothing sent.
Result<std::string, core::ZeError> call_region(const std::optional<std::string>& region) {
  // ZE_REGION is looked up only when no region was given. With region "us-west-1" the second
  // argument is nullopt and the environment is not read; with none, the variable's text, if there
  // is one, is passed as the fallback. An empty string still counts as given, because the test is
  // for presence and not for content.
  return region_or_default(region, region ? std::nullopt : env_text("ZE_REGION"));
}

// Resolves the region first and captures the resulting slug, so a change to ZE_REGION between the
// call and the await has no effect on this request.
Async<std::vector<TemplateImage>> list(const Client& client, std::optional<std::string> region) {
  auto slug = call_region(region);
  if (!slug) return refuse(std::move(slug).error());
  return [client, slug = std::move(*slug)](auto done) { core::templates::list(client, slug, std::move(done)); };
}
constexpr auto kList = method<&list>(
    kTemplatesClass, "list",
    "The cache rows visible to the caller in one region (the argument,\n"
    "else ZE_REGION, else \"us-west-1\"), as `TemplateImage` records in the\n"
    "platform's order.",
    arg("region"));

// The target is not parsed as an id, unlike ids elsewhere in the binding, because it may also be a
// reference for the platform to match. A bad region is therefore the one thing refused here;
// problems with the target come back from the request.
Async<std::monostate> remove(const Client& client, std::string target, std::optional<std::string> region,
                             bool force) {
  auto slug = call_region(region);
  if (!slug) return refuse(std::move(slug).error());
  // Core takes the slug before the target, while Python callers give the target first. Both are
  // strings, so the compiler would not notice them reversed.
  return [client, slug = std::move(*slug), target = std::move(target), force](auto done) {
    core::templates::remove(client, slug, target, force, std::move(done));
  };
}
// `force` defaults to false, so a caller has to ask explicitly before a row that is still building
// is evicted.
constexpr auto kRemove = method<&remove>(
    kTemplatesClass, "remove",
    "Evict one row, named by its id or by a reference the platform\n"
    "matches against the rows. A reference matching several rows is\n"
    "refused with the candidate ids in the message; a row still building\n"
    "is evicted only with `force=True`; shared platform rows are never\n"
    "evictable.",
    arg("target"), arg("region"), arg("force", false));

// Shared body of warm and unwarm, which differ only in the flag. It has no method constant of its
// own, so Python cannot reach it directly. Region handling is the same as in list and remove,
// which keeps the four methods agreeing on which region a call without one means.
Async<std::monostate> set_warm(const Client& client, std::string target, std::optional<std::string> region,
                               bool warm) {
  auto slug = call_region(region);
  if (!slug) return refuse(std::move(slug).error());
  return [client, slug = std::move(*slug), target = std::move(target), warm](auto done) {
    core::templates::set_warm(client, slug, target, warm, std::move(done));
  };
}

// Passes true to set the pin; the strings are moved on because this function has no further use
// for them.
Async<std::monostate> warm(const Client& client, std::string target, std::optional<std::string> region) {
  return set_warm(client, std::move(target), std::move(region), true);
}
constexpr auto kWarm = method<&warm>(
    kTemplatesClass, "warm",
    "Pin one row (an id, a reference or a template name such as \"base\")\n"
    "warm for the caller, so that a machine created from it boots without\n"
    "the cold materialization. Tagged rows are refused, and the number of\n"
    "pins one caller may hold is capped: `unwarm` makes room.",
    arg("target"), arg("region"));

// The counterpart of warm: the same request with the flag false. It releases a pin and does not
// evict the row, which is what remove is for.
Async<std::monostate> unwarm(const Client& client, std::string target, std::optional<std::string> region) {
  return set_warm(client, std::move(target), std::move(region), false);
}
constexpr auto kUnwarm = method<&unwarm>(
    kTemplatesClass, "unwarm",
    "Release the caller's own pin on one row; anyone else's pin stays and\n"
    "the row stays cached. Releasing a pin the caller does not hold is no\n"
    "error.",
    arg("target"), arg("region"));

// set_warm is left out of the table on purpose of its two wrappers: kWarm and kUnwarm are the
// entries that lead to it.
PyObject* build() {
  return build_object_type(kTemplatesClass.name,
                           "A region's cache of compiled templates. A row comes to exist when a\n"
                           "machine is first created from a revision-pinned flake reference;\n"
                           "here rows are listed, pinned warm, released and evicted.",
                           sizeof(HandleObject), method_table<kList, kRemove, kWarm, kUnwarm>(), nullptr,
                           release_handle_object);
}

}  // namespace templates_class
}  // namespace

template <>
PyObject* build_class<ClassId::Templates>() {
  return templates_class::build();
}

}  // namespace ze::binding
