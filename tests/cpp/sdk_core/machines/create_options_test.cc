/*
 * These tests cover the path from a caller's create options to the request that is sent.
 * validate_create_options either accepts the options or refuses them with a message, and the two
 * build functions then fill a machine request or a template build request. The flake helpers
 * underneath split a reference from its attribute, tell pinned, local and remote references apart,
 * and form the installable. Messages are compared as text, so a change of wording shows up here.
 */
#include "sdk_core/machines/create_options.h"

#include <gtest/gtest.h>

#include "sdk_core/machines/flake_ref.h"

namespace ze::core::machines {
namespace {

// Forty lowercase hex digits, the form the grammar accepts as a pinned commit.
const std::string kRev(40, 'a');

VmCreateOptions with_target(CreateTarget target) {
  VmCreateOptions o;
  o.target = std::move(target);
  return o;
}

// Gives the refusal's message, or nothing when the options are accepted. Every refusal is expected
// to be an InvalidRequest.
std::optional<std::string> refusal(const VmCreateOptions& o) {
  auto e = validate_create_options(o);
  if (!e) return std::nullopt;
  const auto* rpc = e->as<sdk_error::Rpc>();
  EXPECT_TRUE(rpc && std::holds_alternative<rpc::error::InvalidRequest>(rpc->error));
  return std::get<rpc::error::InvalidRequest>(rpc->error).message;
}

create_target::Flake flake(std::string text) { return create_target::Flake{split_flake_attr(text)}; }

TEST(CreateOptions, ValidationOrderAndTexts) {
  struct Row {
    const char* name;
    VmCreateOptions options;
    std::string starts;  // empty: accepted
  };
  auto wait = [](std::uint64_t ms) {
    VmCreateOptions o;
    o.ready_wait_ms = ms;
    return o;
  };
  // A length of 0 still sets the key, to an empty string, which is not the same as leaving it
  // unset. The snapshot row relies on that: even an empty key is refused.
  auto key = [](CreateTarget t, std::size_t bytes) {
    VmCreateOptions o = with_target(std::move(t));
    o.idempotency_key = std::string(bytes, 'k');
    return o;
  };
  // Two settings a restore cannot honor, so that one message has to name both: "env, groups" and
  // "drop them", against "drop it" for ipv4 alone.
  VmCreateOptions snap_env = with_target(create_target::Snapshot{});
  snap_env.env["A"] = "1";
  snap_env.groups = {"g"};
  VmCreateOptions snap_ipv4 = with_target(create_target::Snapshot{});
  snap_ipv4.ipv4 = true;
  VmCreateOptions snap_named = with_target(create_target::Snapshot{});
  snap_named.name = "n";
  snap_named.region = "eu-central-1";
  // This breaks two rules at once, the wait ceiling and the pinned commit. Its row expects the
  // ceiling message, which fixes the order of the checks.
  VmCreateOptions over_ceiling_flake = with_target(flake("github:o/r"));
  over_ceiling_flake.ready_wait_ms = 540001;

  const std::vector<Row> rows = {
      {"ceiling passes", wait(540000), ""},
      {"ceiling refused", wait(540001),
       "ready_wait_ms 540001 exceeds the 540000ms ceiling; a longer deadline is served by waiting with "
       "`Branch::wait_ready` after create returns"},
      {"ceiling before flake", over_ceiling_flake, "ready_wait_ms 540001"},
      {"255-byte key", key(create_target::Template{"base:v2"}, 255), ""},
      {"256-byte key", key(create_target::Template{"base:v2"}, 256),
       "idempotency_key is 256 bytes, above the 255-byte limit; a UUID (36) or a hex digest (64) is the shape to use"},
      {"empty key counts on a snapshot", key(create_target::Snapshot{}, 0), "restoring a snapshot cannot honor"},
      {"key on a flake", key(flake("github:o/r/" + kRev), 10), "building a template cannot honor idempotency_key"},
      {"long key on a snapshot: length first", key(create_target::Snapshot{}, 300), "idempotency_key is 300 bytes"},
      {"key on a snapshot", key(create_target::Snapshot{}, 10),
       "restoring a snapshot cannot honor idempotency_key: vm.restore carries no key, so a retry cannot be "
       "recognised as a replay. Drop it, or create from a template."},
      {"snapshot env and groups", snap_env,
       "restoring a snapshot inherits the snapshot's captured template, ports, networking and secrets, so it "
       "cannot honor env, groups; drop them (name, region and node apply here)"},
      {"snapshot ipv4", snap_ipv4, "restoring a snapshot inherits the snapshot's captured template, ports, "
                                   "networking and secrets, so it cannot honor ipv4; drop it (name, region and node "
                                   "apply here)"},
      {"snapshot name and region", snap_named, ""},
      {"pinned flake", with_target(flake("github:o/r/" + kRev + "#web")), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = refusal(row.options);
    if (row.starts.empty()) {
      EXPECT_FALSE(got) << *got;
    } else {
      ASSERT_TRUE(got);
      // Only the start is compared, so a row may quote the whole message or just enough to tell
      // which check refused.
      EXPECT_EQ(got->substr(0, row.starts.size()), row.starts);
    }
  }
}

TEST(CreateOptions, TemplateReferenceTexts) {
  struct Row {
    const char* text;
    const char* ends;  // nullptr: pinned
  };
  const Row rows[] = {
      {"./here#web", " is a local flake tree, which builds onto an existing machine through `switch` (or `ze apply`); "
                     "templates are pinned remote refs like github:owner/repo/<rev>"},
      {"/abs/flake", " is a local path; templates are pinned remote refs like github:owner/repo/<rev>"},
      {"github:o/r", " is not pinned to a commit; pass github:owner/repo/<40-hex-rev>[#config]. Resolving a branch "
                     "or tag to a rev needs forge credentials, which `ze new` recovers from the machine it runs on; "
                     "a CI caller already knows the rev it just pushed -- pin that one"},
      {"git+https://x/y", " is a generic git URL, which the template path cannot resolve or pin; use "
                          "github:owner/repo/<rev>, gitlab:owner/repo/<rev>, or sourcehut:~owner/repo/<rev>"},
      {"flake:nixpkgs", " has no repository to pin a rev against; templates are forge refs like github:owner/repo/<rev>"},
      {"path:/x", " is a local flake tree"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto got = check_template_ref(split_flake_attr(row.text));
    ASSERT_TRUE(got);
    // The message opens with the reference as the caller typed it, attribute included, so
    // "./here#web" must come back whole.
    EXPECT_EQ(got->substr(0, std::string(row.text).size()), row.text);
    EXPECT_NE(got->find(row.ends), std::string::npos) << *got;
  }
  EXPECT_FALSE(check_template_ref(split_flake_attr("github:o/r/" + kRev)));
}

TEST(CreateOptions, MachineRequestSlots) {
  VmCreateOptions o;
  o.name = "web";
  o.region = "eu-central-1";
  o.env["A"] = "1";
  o.ipv4 = true;
  o.secrets.push_back(secret_binding("tok", "TOKEN", rpc::SecretInjection::env));
  // Order and duplicates are kept: the request must carry b, a, b, neither sorted nor reduced.
  o.groups = {"b", "a", "b"};
  o.idempotency_key = "k";
  o.ready_wait_ms = 0;
  const auto r = build_create_request(o, "base:v2");
  EXPECT_EQ(r.image, "base:v2");
  EXPECT_EQ(r.region, "eu-central-1");
  EXPECT_EQ(r.name, "web");
  EXPECT_EQ(r.groups, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_FALSE(r.aux_id);
  EXPECT_FALSE(r.aux_id2);
  EXPECT_FALSE(r.aux_flag);
  EXPECT_EQ(r.aux_choice, rpc::ops::vm::build_commit::AuxChoice::first);
  EXPECT_EQ(r.ready_wait_ms, std::optional<std::uint64_t>(0));  // sent at 0 too
  EXPECT_EQ(r.secrets.at(0).secret, "tok");
  EXPECT_EQ(r.secrets.at(0).target.inject_as, rpc::SecretInjection::env);

  // With nothing set, the region and the wait get defaults while the name stays absent. The wait
  // of 0 above must therefore not be mistaken for an unset one, or it would become 300000.
  const auto defaults = build_create_request(VmCreateOptions{}, "ze/base:latest");
  EXPECT_EQ(defaults.region, "us-west-1");
  EXPECT_FALSE(defaults.name);
  EXPECT_EQ(defaults.ready_wait_ms, std::optional<std::uint64_t>(300000));
}

TEST(CreateOptions, TemplateBuildRequest) {
  VmCreateOptions o;
  o.region = "us-west-1";
  // A nonzero wait, to show that the template build request does not carry it: its spec is sent
  // with 0.
  o.ready_wait_ms = 9000;
  const FlakeTarget with_attr = split_flake_attr("github:o/r/" + kRev + "#web");
  auto r = build_template_create_request(o, with_attr, kRev);
  EXPECT_EQ(r.spec.image, "ze/base:latest");
  EXPECT_EQ(r.spec.ready_wait_ms, std::optional<std::uint64_t>(0));
  EXPECT_EQ(r.source_ref, "github:o/r/" + kRev + "#web");
  // The reference already holds its commit, so pinning it changes nothing.
  EXPECT_EQ(r.pinned_ref, r.source_ref);
  EXPECT_EQ(r.rev, kRev);
  EXPECT_EQ(r.attr, "web");
  // The short attribute "web" is sent as given in `attr`, but in the installable it is expanded to
  // the full path of that configuration's system build.
  EXPECT_EQ(r.installable, "github:o/r/" + kRev + "#nixosConfigurations.web.config.system.build.toplevel");
  EXPECT_FALSE(r.aux_env);
  EXPECT_FALSE(r.aux_flag);

  // A trailing "#" with nothing after it counts as no attribute, and the installable then names
  // the configuration "default".
  auto bare = build_template_create_request(o, split_flake_attr("github:o/r/" + kRev + "#"), kRev);
  EXPECT_FALSE(bare.attr);  // an empty attribute is not sent
  EXPECT_EQ(bare.installable, "github:o/r/" + kRev + "#nixosConfigurations.default.config.system.build.toplevel");
}

TEST(FlakeRef, Grammar) {
  EXPECT_TRUE(flake_target_has_pinned_rev("github:owner/repo/" + kRev));
  EXPECT_TRUE(flake_target_has_pinned_rev("github:owner/repo/" + kRev + "?dir=sub"));
  // Each comes close to being pinned: no commit, a branch name, a commit in the query of a generic
  // git URL, a local path, a missing repository, uppercase digits, and 39 digits instead of 40.
  for (const std::string& unpinned : std::vector<std::string>{"github:owner/repo", "gitlab:owner/repo/main", "git+https://x?rev=" + kRev, "path:/x",
                               "github:owner", "github:o/r/" + std::string(40, 'A'), "github:o/r/" + std::string(39, 'a')}) {
    EXPECT_FALSE(flake_target_has_pinned_rev(unpinned)) << unpinned;
  }
  for (std::string local : std::vector<std::string>{".", "./x", "../x", "path:/x"}) EXPECT_TRUE(is_local_flake_path(local)) << local;
  // An absolute path is not local in this sense; check_template_ref refuses it with a message of
  // its own. A leading dot counts only when it stands alone or begins "./" or "../".
  for (std::string other : std::vector<std::string>{"/abs/path", ".x"}) EXPECT_FALSE(is_local_flake_path(other)) << other;

  // Which template texts are flake references and which cached names.
  for (std::string f : std::vector<std::string>{"github:o/r", "x#y", "./a", "/a", "path:/x", "flake:n", "git+ssh://h/r", "sourcehut:~o/r"}) {
    EXPECT_TRUE(is_flake_template(f)) << f;
  }
  // A slash or a tag after a colon does not make a flake reference, so "ze/base:latest" and
  // "base:v2" remain names.
  for (std::string n : std::vector<std::string>{"ze/base:latest", "base:v2", "web", ""}) EXPECT_FALSE(is_flake_template(n)) << n;

  // An attribute that is already a full nixosConfigurations path is kept, here ending in `vm`, and
  // the fallback name "x" goes unused.
  EXPECT_EQ(nixos_installable(split_flake_attr(".#nixosConfigurations.web.config.system.build.vm"), "x"),
            ".#nixosConfigurations.web.config.system.build.vm");
  // A store path keeps its fragment as written, with no configuration path built around it.
  EXPECT_EQ(nixos_installable(split_flake_attr("/nix/store/abc-sys#x"), "d"), "/nix/store/abc-sys#x");
  // Without an attribute the second argument becomes the configuration name unchanged. An empty
  // one leaves two dots in a row, so a caller wanting "default" has to pass it.
  EXPECT_EQ(nixos_installable(split_flake_attr("github:owner/repo"), ""),
            "github:owner/repo#nixosConfigurations..config.system.build.toplevel");
}

}  // namespace
}  // namespace ze::core::machines
