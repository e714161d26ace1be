// The options of a machine create as the core receives them, their checks,
// and the machine request built from them.
//
// Pure: no I/O, any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rpc_types/ops/create.h"
#include "sdk_core/errors/sdk_error.h"
#include "sdk_core/machines/flake_ref.h"
#include "support/uuid.h"

namespace ze::core::machines {

namespace create_target {
struct BaseImage {};
struct Template {
  std::string name;  // a cached template, booted as an image reference
};
struct Flake {
  FlakeTarget target;
};
struct Snapshot {
  uuid::Uuid id;
};
}  // namespace create_target
using CreateTarget =
    std::variant<create_target::BaseImage, create_target::Template, create_target::Flake, create_target::Snapshot>;

struct VmCreateOptions {
  CreateTarget target;
  std::optional<std::string> name;            // never empty
  std::optional<std::string> region;          // a slug; from Python always present
  std::map<std::string, std::string> env;
  bool ipv4 = false;
  std::vector<rpc::SecretMount> secrets;      // env bindings first, then files
  std::vector<std::string> groups;
  std::optional<std::string> idempotency_key;
  std::uint64_t ready_wait_ms = 300000;       // 0 skips the boot wait
  std::vector<std::uint16_t> l7_proxy_ports;  // never set from Python
  std::optional<std::string> node;            // never set from Python
};

inline constexpr std::uint64_t kMaxReadyWaitMs = 540000;
inline constexpr std::size_t kMaxIdempotencyKeyBytes = 255;

// The first refusal, as an InvalidRequest, in a fixed order: the wait
// ceiling, the flake reference and its key, the key's length, a snapshot's
// key, then what a snapshot restore cannot honor.
std::optional<SdkError> validate_create_options(const VmCreateOptions& options);

// Nothing for a pinned forge reference; else why it cannot be a template.
std::optional<std::string> check_template_ref(const FlakeTarget& target);

// A secret binding: the stored secret `name` injected as an environment
// variable or a file.
rpc::SecretMount secret_binding(std::string name, std::string target, rpc::SecretInjection kind);

// The machine request (the build-commit request as a create sends it):
// slots 8 and 9 absent, 13 false, 15 the first value, 17 always present.
rpc::ops::vm::build_commit::Request build_create_request(VmCreateOptions options, std::string image);

// The template build of a pinned flake create: the machine request with
// no boot wait of its own, the reference's text forms, its revision, the
// configuration name and the installable.
rpc::ops::template_::create::Request build_template_create_request(const VmCreateOptions& options,
                                                                   const FlakeTarget& target, std::string rev);

}  // namespace ze::core::machines
