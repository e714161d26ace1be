// What the sources declare, read from the headers themselves, so a test can
// tell when a declaration is missing from a list or a table.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ze::rpc::testing {

using NameSet = std::set<std::string, std::less<>>;

// Every full type name that the headers at `paths` (files or folders,
// relative to src/) declare in a schema: the string literal that opens a
// `message`, `enumeration`, `unit_enum`, ... call.
NameSet declared_full_names(const std::vector<std::string>& paths);

// The headers that declare the error, machine, request and catalogue types
// of this folder's own layout tables.
const std::vector<std::string>& request_side_headers();

// The layout tables of those types, by area (rows as in support/schema_rows.h).
extern const std::string_view kErrorLayout;
extern const std::string_view kMachineLayout;
extern const std::string_view kRequestLayout;
extern const std::string_view kCreateLayout;

// The tables of the record areas, each beside its own test. An operation's
// reply may be declared beside its request and still have its rows there.
extern const std::string_view kAccountLayout;
extern const std::string_view kBillingLayout;
extern const std::string_view kBuildStreamLayout;
extern const std::string_view kObservabilityLayout;
extern const std::string_view kProgressLayout;
extern const std::string_view kSessionLayout;

}  // namespace ze::rpc::testing
