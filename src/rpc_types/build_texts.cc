// The names by which build phases and template states reach callers. These
// enums are open, so an index a newer platform added reads "unknown".
#include "rpc_types/build_stream.h"
#include "rpc_types/template_image.h"

namespace ze::rpc {

std::string_view to_string(SwitchPhase phase) {
  switch (phase) {
    case SwitchPhase::ensuring_nix_daemon: return "ensuring_nix_daemon";
    case SwitchPhase::materializing: return "materializing";
    case SwitchPhase::building: return "building";
    case SwitchPhase::activating: return "activating";
    case SwitchPhase::building_on_builder: return "building_on_builder";
    case SwitchPhase::exporting_closure: return "exporting_closure";
    case SwitchPhase::fetching_closure: return "fetching_closure";
    case SwitchPhase::importing_closure: return "importing_closure";
  }
  return "unknown";
}

std::string_view to_string(TemplatePhase phase) {
  switch (phase) {
    case TemplatePhase::creating_vm: return "creating_vm";
    case TemplatePhase::starting_vm: return "starting_vm";
    case TemplatePhase::ensuring_nix_daemon: return "ensuring_nix_daemon";
    case TemplatePhase::building: return "building";
    case TemplatePhase::publishing: return "publishing";
    case TemplatePhase::activating: return "activating";
  }
  return "unknown";
}

std::string_view to_string(TemplateImageState state) {
  switch (state) {
    case TemplateImageState::building: return "building";
    case TemplateImageState::ready: return "ready";
    case TemplateImageState::failed: return "failed";
  }
  return "unknown";
}

}  // namespace ze::rpc
