// Machine methods of switching: a machine's system rebuilt from a local
// source tree, as one call or as a stream of progress frames.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binding/checks.h"
#include "binding/class_defs.h"
#include "binding/objects/machine_methods.h"
#include "binding/objects/object.h"
#include "binding/records/record_types.h"
#include "binding/streams/stream_class.h"
#include "config/env.h"
#include "sdk_core/machines/flake_ref.h"
#include "sdk_core/switch/source_tree.h"
#include "sdk_core/switch/switch_stream.h"

// The POSIX environment array of the process. It is declared by hand because the standard headers
// need not declare it, and at global scope because inside the namespace it would name a different
// variable.
extern char** environ;

namespace ze::binding {
namespace {

// A switch's own failures arrive as its terminal frame; a failure of the
// stream itself would be a fault, and ends it loudly.
constexpr StreamClass<core::switching::SwitchProgress> kSwitchProgress{
    stream_doc<"Machine.switch_stream">(), core::StreamErrors::raise, &kMachineSwitchStreamStreamClass};

}  // namespace

template <>
PyObject* build_class<ClassId::MachineSwitchStreamStream>() {
  // Built from the same kSwitchProgress that switch_stream_ hands to new_stream, so the Python
  // type and the streams made of it share one definition.
  return StreamEntries<&kSwitchProgress>::build();
}

namespace machine_class::switching {
namespace {

using core::switching::SwitchProgress;

// ---- switching ----

// The switch request of the Python arguments; the installable is filled
// in once chosen. `source` stays as written: the switch canonicalises it.
core::switching::SwitchRequest switch_request(const MachineState& s, std::string source,
                                              std::optional<std::string> workdir,
                                              std::optional<StrPairs> override_inputs) {
  // The machine goes into the request as hyphenated text, while the core calls that take an id get
  // the Uuid itself.
  core::switching::SwitchRequest request;
  request.vm = s.id.hyphenated();
  request.source = std::move(source);
  // Only an absent workdir becomes ".", the root of the tree; a given one is passed on as written,
  // even when empty.
  request.workdir = workdir.value_or(".");
  if (override_inputs) request.override_inputs = std::move(override_inputs->pairs);
  return request;
}

// A given configuration is checked now, with no lookup; none leaves the
// choice to the machine's name, read by the call.
Result<std::optional<std::string>, core::ZeError> chosen_installable(const MachineState& s,
                                                                    const std::optional<std::string>& configuration) {
  // The two layers mean different things: the outer Result says whether the configuration was
  // acceptable, the inner optional whether a choice has been made. No configuration is thus a
  // success holding nothing, while "web" gives either a success holding an installable or an
  // error. Callers test the outer layer and pass the inner one on.
  if (!configuration) return std::optional<std::string>{};
  auto installable = core::machines::switch_installable(configuration, "", s.id.hyphenated());
  if (!installable) return fail(std::move(installable).error());
  return std::optional<std::string>(std::move(*installable));
}

// Splits the variant into an error or its string. Both methods use it, for different strings: in
// switch_ it is the final answer of the whole switch, in switch_stream_ the installable chosen
// before the stream starts.
Result<std::string, core::ZeError> installable_or_refusal(core::switching::Installable chosen) {
  if (auto* refused = std::get_if<core::ZeError>(&chosen)) return fail(std::move(*refused));
  return std::get<std::string>(std::move(chosen));
}

// The configuration is checked first, so a bad one is refused before the environment is read or a
// request is built, and no core call is started for it.
Async<std::string> switch_(const Self& self, std::string source, std::optional<std::string> configuration,
                           std::optional<std::string> workdir, std::optional<StrPairs> override_inputs) {
  std::shared_ptr<MachineState> s = state_of(self);
  auto installable = chosen_installable(*s, configuration);
  if (!installable) return refuse(std::move(installable).error());
  // The environment `git` runs with is read here, on the caller's thread.
  core::GitEnv env = core::git_environment(environ);
  auto request = switch_request(*s, std::move(source), std::move(workdir), std::move(override_inputs));
  return Async<std::string>(
      [s, installable = std::move(*installable), request = std::move(request), env = std::move(env)](auto done) {
        // The installable travels as an argument of its own, since the request's field is still
        // unset and the choice may have to wait for the machine's name.
        core::switching::switch_machine(s->client, s->id, installable, request, env, std::move(done));
      },
      installable_or_refusal);
}
constexpr auto kSwitch = method<&switch_>(
    kMachineClass, "switch",
    "Build a source tree into a system and activate it on this machine.\n"
    "\n"
    "The flake at `source` (a local directory) is uploaded to the\n"
    "machine's region (only what the store lacks travels), its NixOS\n"
    "configuration is built in the guest and activated, and the /nix/store\n"
    "path of the system now running is returned. `configuration` is a name\n"
    "(\"web\"), a flake reference (\"./infra#web\") or a full attribute\n"
    "path; by default the machine's own name. `workdir` is where in the\n"
    "tree the flake lives; `override_inputs` maps input names to paths in\n"
    "the tree. Raises InvalidArgument for a target that names no\n"
    "configuration, a source path that is not UTF-8 or a submodule that is\n"
    "not checked out; CommandFailed for a source that is no directory, a\n"
    "workdir or override path that leaves the tree, or a machine with no\n"
    "region; Internal for a source that cannot be read or a build or\n"
    "activation that failed.",
    arg("source"), arg("configuration"), arg("workdir"), arg("override_inputs"));

// Works in two stages. The await covers prepare_switch alone, which settles the installable; the
// second function then completes the request and makes the stream. That is why the request and
// environment are captured by the second function and not by the first.
Async<NewStream<SwitchProgress>> switch_stream_(const Self& self, std::string source,
                                                std::optional<std::string> configuration,
                                                std::optional<std::string> workdir,
                                                std::optional<StrPairs> override_inputs) {
  std::shared_ptr<MachineState> s = state_of(self);
  auto installable = chosen_installable(*s, configuration);
  if (!installable) return refuse(std::move(installable).error());
  // Read during the call, as in switch_, and not in the second function below, which runs only
  // after the choice has come back.
  core::GitEnv env = core::git_environment(environ);
  auto request = switch_request(*s, std::move(source), std::move(workdir), std::move(override_inputs));
  return Async<NewStream<SwitchProgress>>(
      [s, installable = std::move(*installable)](auto done) {
        core::switching::prepare_switch(s->client, s->id, installable, std::move(done));
      },
      [s, request = std::move(request), env = std::move(env)](
          core::switching::Installable chosen) -> Result<NewStream<SwitchProgress>, core::ZeError> {
        // A refusal at this point still fails the await, because no stream exists yet that could
        // carry it as a terminal frame.
        auto installable = installable_or_refusal(std::move(chosen));
        if (!installable) return fail(std::move(installable).error());
        // The lambda is not `mutable`, so its captured request is const. A copy is made to take
        // the installable, and that copy can then be moved into the stream.
        core::switching::SwitchRequest ready = request;
        ready.installable = std::move(*installable);
        // No id is passed, unlike in switch_: the request already names the machine in its `vm`
        // field, set by switch_request.
        return new_stream(kSwitchProgress, core::switching::switch_streaming(s->client, std::move(ready), env));
      });
}
constexpr auto kSwitchStream = method<&switch_stream_>(
    kMachineClass, "switch_stream",
    "`switch` with its build log: a stream of `SwitchProgress` frames\n"
    "ending with one terminal frame that carries the system or the error.\n"
    "Only the choice of the configuration (and a lookup of the machine's\n"
    "name for it) is raised from the await; every later failure is the\n"
    "terminal frame. Nothing is uploaded before the first frame is asked\n"
    "for, and dropping the stream cancels the switch.",
    arg("source"), arg("configuration"), arg("workdir"), arg("override_inputs"));

}  // namespace

// Both methods take the same four arguments in the same order; a new option has to be added to
// each of them and to both argument lists.
std::span<const PyMethodDef> rows() {
  return method_rows<kSwitch, kSwitchStream>();
}

}  // namespace machine_class::switching
}  // namespace ze::binding
