// The schema dump: one JSON document describing every declared message type
// and every operation, which the platform simulator's codec is driven by.
//
//   {"codec_version": 2, "types": {"<full name>": {...}, ...},
//    "operations": [{"name": "vm.get", "kind": "unary", "request": "...",
//                    "reply": "..." | null, "yield": "..." | null, ...,
//                    "lanes": {"reply": 0, "items": null, "bytes": null,
//                              "preflight": null, "ingress": 0}}]}
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ze::codec {
class SchemaRegistry;
}

namespace ze::rpc {

// Builds the whole document; pure, callable from any thread.
std::string schema_document();

// Describes every declared type, and every type the catalogue reaches.
void describe_all_types(codec::SchemaRegistry& registry);

// The full names of every declared type: the catalogue's list of all types
// and the transport's stream-open messages.
std::vector<std::string_view> declared_type_names();

}  // namespace ze::rpc
