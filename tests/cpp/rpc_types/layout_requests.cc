// Requests of the operation catalogue, their shared field types and the
// replies without a value, written from the request schemas.
#include "rpc_types/declared_names.h"

namespace ze::rpc::testing {

// Lists, as plain text, the expected wire shape of the operations' requests, of the enums and
// structs those requests share, and of the replies that carry no value. The layout test parses it
// in the same way as the machine table and merges both into one map keyed by full type name. Types
// such as ze_rpc::vm::Status and ze_rpc::vm::LogStream are therefore referred to here by name
// while their rows stay in the machine table. A block whose type is not declared in the
// request-side headers fails the test, so removing or renaming a request means changing its rows
// here as well.
const std::string_view kRequestLayout = R"(
ze_rpc::ops::me::Request | struct Request fields
ze_rpc::ops::vm::list::Request | struct Request fields
ze_rpc::ops::vm::list::Request | status 0 ze_rpc::vm::Status optional
ze_rpc::ops::vm::list::Request | flag 1 bool required
ze_rpc::ops::vm::get::Request | struct Request fields
ze_rpc::ops::vm::get::Request | vm_id 0 uuid required
ze_rpc::ops::vm::get_by_name::Request | struct Request fields
ze_rpc::ops::vm::get_by_name::Request | name 0 string required
ze_rpc::ops::vm::start::Request | struct Request fields
ze_rpc::ops::vm::start::Request | vm_id 0 uuid required
ze_rpc::ops::vm::start::Request | name 1 string optional
ze_rpc::ops::vm::stop::Request | struct Request fields
ze_rpc::ops::vm::stop::Request | vm_id 0 uuid required
ze_rpc::ops::vm::restart::Request | struct Request fields
ze_rpc::ops::vm::restart::Request | vm_id 0 uuid required
ze_rpc::ops::vm::delete::Request | struct Request fields
ze_rpc::ops::vm::delete::Request | vm_id 0 uuid required
ze_rpc::ops::vm::rename::Request | struct Request fields
ze_rpc::ops::vm::rename::Request | vm_id 0 uuid required
ze_rpc::ops::vm::rename::Request | name 1 string required
ze_rpc::ops::vm::snapshot::Request | struct Request fields
ze_rpc::ops::vm::snapshot::Request | vm_id 0 uuid required
ze_rpc::ops::vm::set_internet::Request | struct Request fields
ze_rpc::ops::vm::set_internet::Request | vm_id 0 uuid required
ze_rpc::ops::vm::set_internet::Request | ingress 1 bool optional
ze_rpc::ops::vm::set_internet::Request | egress 2 bool optional
ze_rpc::ops::vm::apply_groups::Request | struct Request fields
ze_rpc::ops::vm::apply_groups::Request | vm_id 0 uuid required
ze_rpc::ops::vm::apply_groups::Request | groups 1 list<string> required
ze_rpc::ops::vm::reload::Request | struct Request fields
ze_rpc::ops::vm::reload::Request | vm_id 0 uuid required
ze_rpc::ops::vm::reload::Request | guest 1 bool optional
ze_rpc::ops::vm::reload::Request | console 2 bool optional
ze_rpc::ops::vm::reload::Request | agent 3 bool optional
ze_rpc::ops::vm::sysrq::Request | struct Request fields
ze_rpc::ops::vm::sysrq::Request | vm_id 0 uuid required
ze_rpc::ops::vm::sysrq::Request | letter 1 u8 required
ze_rpc::ops::vm::metrics::Request | struct Request fields
ze_rpc::ops::vm::metrics::Request | vm_id 0 uuid required
ze_rpc::ops::vm::list_metrics::Request | struct Request fields
ze_rpc::ops::vm::list_local_endpoints::Request | struct Request fields
ze_rpc::ops::vm::startup_info::Request | struct Request fields
ze_rpc::ops::vm::startup_info::Request | vm_id 0 uuid required
ze_rpc::ops::vm::runtime_status::Request | struct Request fields
ze_rpc::ops::vm::runtime_status::Request | vm_id 0 uuid required
ze_rpc::ops::vm::reconfigure_network::Request | struct Request fields
ze_rpc::ops::vm::reconfigure_network::Request | vm_id 0 uuid required
ze_rpc::ops::vm::system_ready::Request | struct Request fields
ze_rpc::ops::vm::system_ready::Request | vm_id 0 uuid required
ze_rpc::ops::vm::system_ready::Request | tier 1 ze_rpc::ReadinessTier required
ze_rpc::ops::vm::system_ready::Request | wait_ms 2 u64 required
ze_rpc::ops::vm::logs::Request | struct Request fields
ze_rpc::ops::vm::logs::Request | vm_id 0 uuid required
ze_rpc::ops::vm::logs::Request | limit 1 u32 required
ze_rpc::ops::vm::logs::Request | since 2 i64 optional
ze_rpc::ops::vm::logs::Request | stream 3 ze_rpc::vm::LogStream required
ze_rpc::ops::vm::logs_stream::Request | struct Request fields
ze_rpc::ops::vm::logs_stream::Request | vm_id 0 uuid required
ze_rpc::ops::vm::logs_stream::Request | stream 1 ze_rpc::vm::LogStream required
ze_rpc::ops::vm::spawn::Request | struct Request fields
ze_rpc::ops::vm::spawn::Request | vm_id 0 uuid required
ze_rpc::ops::vm::spawn::Request | command 1 list<string> required
ze_rpc::ops::vm::spawn::Request | working_dir 2 path optional
ze_rpc::ops::vm::connect_token::Request | struct Request fields
ze_rpc::ops::vm::connect_token::Request | vm_id 0 uuid required
ze_rpc::ops::vm::connect_token::Request | audience 1 ze_rpc::ConnectAudience required
ze_rpc::ops::vm::connect_token::Request | kind 2 ze_rpc::ConnectTokenKind required
ze_rpc::ops::vm::shell::Request | struct Request fields
ze_rpc::ops::vm::shell::Request | plan 0 ze_rpc::session::shell::Request required
ze_rpc::ops::vm::fs::list::Request | struct Request fields
ze_rpc::ops::vm::fs::list::Request | vm_id 0 uuid required
ze_rpc::ops::vm::fs::list::Request | path 1 path required
ze_rpc::ops::vm::fs::read_bytes::Request | struct Request fields
ze_rpc::ops::vm::fs::read_bytes::Request | vm_id 0 uuid required
ze_rpc::ops::vm::fs::read_bytes::Request | path 1 path required
ze_rpc::ops::vm::fs::read_bytes::Request | offset 2 u64 required
ze_rpc::ops::vm::fs::read_bytes::Request | length 3 u64 optional
ze_rpc::ops::vm::fs::read_stream::Request | struct Request fields
ze_rpc::ops::vm::fs::read_stream::Request | vm_id 0 uuid required
ze_rpc::ops::vm::fs::read_stream::Request | path 1 path required
ze_rpc::ops::vm::fs::read_stream::Request | offset 2 u64 required
ze_rpc::ops::vm::fs::read_stream::Request | length 3 u64 optional
ze_rpc::ops::vm::fs::read_stream::Request | chunk_size 4 u32 required
ze_rpc::ops::vm::secrets::set::Request | struct Request fields
ze_rpc::ops::vm::secrets::set::Request | vm_id 0 uuid required
ze_rpc::ops::vm::secrets::set::Request | key 1 string required
ze_rpc::ops::vm::secrets::set::Request | value 2 string required
ze_rpc::ops::vm::secrets::list::Request | struct Request fields
ze_rpc::ops::vm::secrets::list::Request | vm_id 0 uuid required
ze_rpc::ops::vm::secrets::delete::Request | struct Request fields
ze_rpc::ops::vm::secrets::delete::Request | vm_id 0 uuid required
ze_rpc::ops::vm::secrets::delete::Request | key 1 string required
ze_rpc::ops::vm::vcs::list_snapshots::Request | struct Request fields
ze_rpc::ops::vm::vcs::list_snapshots::Request | vm_id 0 uuid required
ze_rpc::ops::vm::vcs::get_migration::Request | struct Request fields
ze_rpc::ops::vm::vcs::get_migration::Request | vm_id 0 uuid required
ze_rpc::ops::vm::vcs::migrate::Request | struct Request fields
ze_rpc::ops::vm::vcs::migrate::Request | vm_id 0 uuid required
ze_rpc::ops::vm::vcs::migrate::Request | target_node 1 string optional
ze_rpc::ops::vm::vcs::cancel_migration::Request | struct Request fields
ze_rpc::ops::vm::vcs::cancel_migration::Request | migration_id 0 uuid required
ze_rpc::ops::streaming::subscribe_vm_status::Request | struct Request fields
ze_rpc::ops::streaming::subscribe_vm_status::Request | vm_id 0 uuid required
ze_rpc::ops::group::create::Request | struct Request fields
ze_rpc::ops::group::create::Request | slug 0 string required
ze_rpc::ops::group::delete::Request | struct Request fields
ze_rpc::ops::group::delete::Request | slug 0 string required
ze_rpc::ops::group::list::Request | struct Request fields
ze_rpc::ops::group::add_member::Request | struct Request fields
ze_rpc::ops::group::add_member::Request | group_slug 0 string required
ze_rpc::ops::group::add_member::Request | vm_name 1 string required
ze_rpc::ops::group::add_member::Request | dns_name 2 string required
ze_rpc::ops::group::remove_member::Request | struct Request fields
ze_rpc::ops::group::remove_member::Request | group_slug 0 string required
ze_rpc::ops::group::remove_member::Request | vm_name 1 string required
ze_rpc::ops::group::list_members::Request | struct Request fields
ze_rpc::ops::group::list_members::Request | group_slug 0 string required
ze_rpc::ops::secret::list::Request | struct Request fields
ze_rpc::ops::secret::delete::Request | struct Request fields
ze_rpc::ops::secret::delete::Request | name 0 string required
ze_rpc::ops::volume::get::Request | struct Request fields
ze_rpc::ops::volume::get::Request | volume_id 0 uuid required
ze_rpc::ops::volume::list::Request | struct Request fields
ze_rpc::ops::volume::list_snapshots::Request | struct Request fields
ze_rpc::ops::volume::list_snapshots::Request | volume_id 0 uuid required
ze_rpc::ops::preview::create::Request | struct Request fields
ze_rpc::ops::preview::create::Request | image_tag 0 string optional
ze_rpc::ops::preview::create::Request | fork_volumes 1 bool optional
ze_rpc::ops::preview::get::Request | struct Request fields
ze_rpc::ops::preview::get::Request | preview_id 0 uuid required
ze_rpc::ops::preview::promote::Request | struct Request fields
ze_rpc::ops::preview::promote::Request | preview_id 0 uuid required
ze_rpc::ops::preview::list::Request | struct Request fields
ze_rpc::ops::preview::stop::Request | struct Request fields
ze_rpc::ops::preview::stop::Request | preview_id 0 uuid required
ze_rpc::ops::template::list::Request | struct Request fields
ze_rpc::ops::template::list::Request | region 0 string required
ze_rpc::ops::template::list::Request | flag 1 bool required
ze_rpc::ops::template::remove::Request | struct Request fields
ze_rpc::ops::template::remove::Request | target 0 string required
ze_rpc::ops::template::remove::Request | region 1 string required
ze_rpc::ops::template::remove::Request | force 2 bool required
ze_rpc::ops::template::set_warm::Request | struct Request fields
ze_rpc::ops::template::set_warm::Request | target 0 string required
ze_rpc::ops::template::set_warm::Request | region 1 string required
ze_rpc::ops::template::set_warm::Request | warm 2 bool required
ze_rpc::ops::billing::status::Request | struct Request fields
ze_rpc::ops::billing::get_token::Request | struct Request fields
ze_rpc::ops::billing::list_tokens::Request | struct Request fields
ze_rpc::ops::billing::list_tokens::Request | include_revoked 0 bool required
ze_rpc::ops::billing::create_token::Request | struct Request fields
ze_rpc::ops::billing::create_token::Request | name 0 string required
ze_rpc::ops::billing::create_token::Request | scopes 1 list<ze_rpc::Scope> required
ze_rpc::ops::billing::create_token::Request | spend_limit_microcredits 2 i64 optional
ze_rpc::ops::billing::create_token::Request | rate_limit_per_minute 3 u32 optional
ze_rpc::ops::billing::create_token::Request | expires_at 4 i64 optional
ze_rpc::ops::billing::update_token::Request | struct Request fields
ze_rpc::ops::billing::update_token::Request | key_id 0 uuid required
ze_rpc::ops::billing::update_token::Request | name 1 string optional
ze_rpc::ops::billing::update_token::Request | spend_limit_microcredits 2 i64 optional
ze_rpc::ops::billing::update_token::Request | disabled 3 bool optional
ze_rpc::ops::billing::update_token::Request | extra_text 4 string optional
ze_rpc::ops::billing::update_token::Request | clear_limit 5 bool required
ze_rpc::ops::billing::revoke_token::Request | struct Request fields
ze_rpc::ops::billing::revoke_token::Request | key_id 0 uuid required
ze_rpc::ops::billing::usage_events::Request | struct Request fields
ze_rpc::ops::billing::usage_events::Request | key_id 0 uuid required
ze_rpc::ops::billing::usage_events::Request | since 1 i64 optional
ze_rpc::ops::billing::usage_events::Request | until 2 i64 optional
ze_rpc::ops::billing::usage_events::Request | resource_type 3 string optional
ze_rpc::ops::billing::usage_events::Request | limit 4 u32 required
ze_rpc::ops::billing::usage_summary::Request | struct Request fields
ze_rpc::ops::billing::usage_summary::Request | since 0 i64 optional
ze_rpc::ops::billing::usage_summary::Request | until 1 i64 optional
ze_rpc::ops::billing::usage_summary::Request | resource_type 2 string optional
ze_rpc::ops::billing::usage_summary::Request | limit 3 u32 required
ze_rpc::ops::billing::usage_summary::Request | bucket_seconds 4 u32 optional
ze_rpc::ops::billing::create_checkout::Request | struct Request fields
ze_rpc::ops::billing::create_checkout::Request | amount_microcredits 0 i64 required
ze_rpc::ops::billing::create_checkout::Request | save_payment_method 1 bool required
ze_rpc::ops::observability::query_logs::Request | struct Request fields
ze_rpc::ops::observability::query_logs::Request | filter 0 ze_rpc::TraceFilter required
ze_rpc::ops::observability::query_logs::Request | window 1 ze_rpc::TimeWindow required
ze_rpc::ops::observability::query_logs::Request | limit 2 u32 required
ze_rpc::ops::observability::search_traces::Request | struct Request fields
ze_rpc::ops::observability::search_traces::Request | filter 0 ze_rpc::TraceFilter required
ze_rpc::ops::observability::search_traces::Request | window 1 ze_rpc::TimeWindow required
ze_rpc::ops::observability::search_traces::Request | limit 2 u32 required
ze_rpc::ops::observability::trace_span_tree::Request | struct Request fields
ze_rpc::ops::observability::trace_span_tree::Request | trace_id 0 string required
ze_rpc::ops::region::list::Request | struct Request fields
ze_rpc::ops::ci::github_token::Request | struct Request fields
ze_rpc::ops::ci::github_token::Request | oidc_token 0 string required
ze_rpc::session::exec::Request | struct Request fields
ze_rpc::session::exec::Request | vm_id 0 uuid required
ze_rpc::session::exec::Request | command 1 list<string> required
ze_rpc::session::exec::Request | working_dir 2 path optional

ze_rpc::ConnectAudience | enum ConnectAudience strict
ze_rpc::ConnectAudience | variant Shell 0
ze_rpc::ConnectAudience | variant PortForward 2
ze_rpc::ConnectAudience | PortForward.port 0 u16 required
ze_rpc::ConnectAudience | variant UdpPortForward 3
ze_rpc::ConnectAudience | UdpPortForward.port 0 u16 required
ze_rpc::ConnectAudience | variant Serial 4
ze_rpc::ConnectAudience | Serial.force 0 bool required
ze_rpc::ConnectAudience | variant Overlay 5
ze_rpc::ConnectAudience | variant Exec 6
ze_rpc::ConnectAudience | variant Switch 7

# The connect-token kind's two values have no names of their own.
ze_rpc::ConnectTokenKind | enum ConnectTokenKind strict
ze_rpc::ConnectTokenKind | variant Standard 0
ze_rpc::ConnectTokenKind | variant Alternate 1

ze_rpc::ReadinessTier | enum ReadinessTier strict
ze_rpc::ReadinessTier | variant Answering 0
ze_rpc::ReadinessTier | variant Booted 1

ze_rpc::TraceFilter | struct TraceFilter fields
ze_rpc::TraceFilter | trace_id 0 string optional
ze_rpc::TraceFilter | request_id 1 string optional
ze_rpc::TraceFilter | operation_id 2 string optional

ze_rpc::TimeWindow | struct TimeWindow fields
ze_rpc::TimeWindow | since 0 i64 optional
ze_rpc::TimeWindow | until 1 i64 optional

# Replies without a value: unit (slot 0 must be absent) and empty.
ze_rpc::ops::vm::delete::Success | struct Success unit
ze_rpc::ops::vm::secrets::set::Success | struct Success unit
ze_rpc::ops::vm::secrets::delete::Success | struct Success unit
ze_rpc::ops::vm::vcs::cancel_migration::Success | struct Success unit
ze_rpc::ops::group::delete::Success | struct Success unit
ze_rpc::ops::group::remove_member::Success | struct Success unit
ze_rpc::ops::secret::delete::Success | struct Success unit
ze_rpc::ops::preview::stop::Success | struct Success unit
ze_rpc::ops::vm::reconfigure_network::Success | struct Success empty
ze_rpc::ops::vm::sysrq::Success | struct Success empty
)";

}  // namespace ze::rpc::testing
