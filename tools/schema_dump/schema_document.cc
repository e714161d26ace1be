#include "schema_dump/schema_document.h"

#include "codec/schema_json.h"
#include "rpc_transport/wire.h"
#include "rpc_types/catalogue.h"

namespace ze::rpc {
namespace {

// The transport's stream-open handshake, the one message family declared
// outside the catalogue's own layers.
namespace stream_open = rpc_transport::wire;
using StreamOpenTypes = TypeList<stream_open::StreamKind, stream_open::Header, stream_open::StreamOpenMessage,
                                 stream_open::RejectionReason, stream_open::DenyReason, stream_open::OpenRejection,
                                 stream_open::OpenResponse>;

template <class T>
void describe(codec::SchemaRegistry& registry) {
  if constexpr (codec::Described<T>) registry.type_ref<T>();
}
// A table rather than a fold: some compilers cap fold expressions at 256
// operands, and the list is longer.
template <class... T>
void describe_list(codec::SchemaRegistry& registry, TypeList<T...>) {
  using Describe = void (*)(codec::SchemaRegistry&);
  static constexpr Describe kDescribe[] = {&describe<T>...};
  for (Describe describe_one : kDescribe) describe_one(registry);
}

template <template <class...> class L, class... T>
void describe_items(codec::SchemaRegistry& registry, L<T...>) {
  (describe<typename detail::ItemOf<T>::Type>(registry), ...);
}

template <class... Op>
void describe_operations(codec::SchemaRegistry& registry, OperationList<Op...>) {
  ((describe<typename Op::Request>(registry), describe<typename Op::Success>(registry),
    describe_items(registry, typename Op::Streamed{}), describe_items(registry, typename Op::Sent{})),
   ...);
}

std::string name_or_null(std::string_view name) {
  return name.empty() || name == "()" ? "null" : codec::json_quote(name);
}

// The first streamed or sent message type; raw bytes have no type.
std::string first_message(const std::array<std::string_view, 2>& items) {
  for (std::string_view item : items) {
    if (!item.empty() && item != "bytes") return codec::json_quote(item);
  }
  return "null";
}

std::string name_list(const std::array<std::string_view, 2>& items) {
  std::string out = "[";
  for (std::string_view item : items) {
    if (item.empty()) continue;
    if (out.size() > 1) out += ", ";
    out += codec::json_quote(item);
  }
  return out + "]";
}

std::string lane_or_null(int lane) { return lane == kNoLane ? "null" : std::to_string(lane); }

// {"reply": 1, "items": 0, "bytes": null, "preflight": null, "ingress": 0}:
// the server-to-client lane of each part (null: the operation has no such
// part) and the number of client-to-server lanes.
std::string lanes_json(const OperationInfo& op) {
  return "{\"reply\": " + lane_or_null(op.lanes.reply) + ", \"items\": " + lane_or_null(op.lanes.items) +
         ", \"bytes\": " + lane_or_null(op.lanes.bytes) + ", \"preflight\": " + lane_or_null(op.lanes.preflight) +
         ", \"ingress\": " + std::to_string(op.ingress_lanes) + "}";
}

template <class... T>
std::vector<std::string_view> names_of(TypeList<T...>) {
  return {codec::full_name_of<T>()...};
}

}  // namespace

std::vector<std::string_view> declared_type_names() {
  std::vector<std::string_view> names = names_of(AllTypes{});
  for (std::string_view name : names_of(StreamOpenTypes{})) names.push_back(name);
  return names;
}

void describe_all_types(codec::SchemaRegistry& registry) {
  describe_operations(registry, catalogue::All{});
  describe_list(registry, AllTypes{});
  describe_list(registry, StreamOpenTypes{});
}

std::string schema_document() {
  codec::SchemaRegistry registry;
  describe_all_types(registry);

  std::string out = "{\"codec_version\": " + std::to_string(codec::kCodecVersion) + ",\n\"types\": ";
  out += registry.types_json();
  out += ",\n\"operations\": [";
  bool first = true;
  for (const OperationInfo& op : kOperations) {
    out += first ? "\n " : ",\n ";
    first = false;
    // "kind" is the flow; "call" and "target" say how and where it is sent,
    // "streams" and "sends" list everything a stream carries ("bytes" for
    // raw bytes), "yield_in_result" marks yields that are reply results, and
    // "lanes" says which lane carries what.
    out += "{\"name\": " + codec::json_quote(op.name) + ", \"kind\": " + codec::json_quote(to_string(op.flow)) +
           ", \"call\": " + codec::json_quote(to_string(op.kind)) +
           ", \"target\": " + codec::json_quote(to_string(op.target)) +
           ", \"request\": " + codec::json_quote(op.request) + ", \"reply\": " + name_or_null(op.success) +
           ", \"yield\": " + first_message(op.streamed) +
           ", \"yield_in_result\": " + (op.streamed_in_result ? "true" : "false") +
           ", \"streams\": " + name_list(op.streamed) + ", \"sends\": " + name_list(op.sent) +
           ", \"lanes\": " + lanes_json(op) + "}";
  }
  out += "]}\n";
  return out;
}

}  // namespace ze::rpc
