/*
 * Lists, by hand, the Python types of results and parameters that the C++ signatures leave open.
 * Small helpers build each row, make_rows() collects them, and body_types() hands out the one
 * shared table. The renderer looks rows up by owner, method and parameter, and reports a row that
 * fills no gap.
 */
#include "api_surface/body_types.h"

#include <utility>

namespace ze::api_surface {
namespace {

using binding::TypeSurface;
namespace surface = binding::surface;

// The name must be a class the module registers, or the renderer's reference check reports it.
TypeSurface object(const char* name) { return surface::named("object", name); }
TypeSurface record(const char* name) { return surface::named("record", name); }
// Left without a class name: name_streams() derives it later, so UdpForward.datagrams becomes
// UdpForwardDatagramsStream.
TypeSurface bytes_stream() { return surface::wrap("stream", surface::scalar("bytes")); }

// The null parameter name is what marks a row as describing the result.
BodyType sync_result(const char* owner, const char* method, TypeSurface type) {
  return BodyType{owner, method, nullptr, std::move(type), false};
}

BodyType async_result(const char* owner, const char* method, TypeSurface type) {
  return BodyType{owner, method, nullptr, std::move(type), true};
}

// The async flag has no meaning here; fill_gaps() copies just the type of a parameter row.
BodyType param(const char* owner, const char* method, const char* name, TypeSurface type) {
  return BodyType{owner, method, name, std::move(type), false};
}

// close() resolves to None, `async with` enters with the object itself and
// its exit never suppresses the exception.
void close_protocol(std::vector<BodyType>& rows, const char* owner) {
  TypeSurface never_suppresses = surface::scalar("bool");
  never_suppresses.always = false;
  rows.push_back(async_result(owner, "close", surface::scalar("none")));
  rows.push_back(async_result(owner, "__aenter__", object(owner)));
  rows.push_back(async_result(owner, "__aexit__", std::move(never_suppresses)));
}

std::vector<BodyType> make_rows() {
  // Lookup stops at the first match, so a second row for the same place would stay unused and be
  // reported.
  std::vector<BodyType> rows;
  // The client's namespaces, each sharing its state.
  constexpr std::pair<const char*, const char*> kNamespaces[] = {
      {"keys", "Keys"},       {"machines", "Machines"}, {"snapshots", "Snapshots"},
      {"usage", "Usage"},     {"secrets", "Secrets"},   {"ci", "Ci"},
      {"groups", "Groups"},   {"previews", "Previews"}, {"volumes", "Volumes"},
      {"observability", "Observability"}, {"regions", "Regions"}, {"templates", "Templates"},
  };
  // The pair keys and Keys says that Client.keys() returns a Keys object without awaiting.
  for (auto [method, cls] : kNamespaces) rows.push_back(sync_result("Client", method, object(cls)));

  rows.push_back(sync_result("Machines", "migrations", object("Migrations")));
  rows.push_back(async_result("Machines", "create", object("Machine")));
  rows.push_back(param("Machines", "create", "options", record("CreateMachineOptions")));
  rows.push_back(param("Machines", "create_stream", "options", record("CreateMachineOptions")));

  rows.push_back(sync_result("Machine", "secrets", object("MachineSecrets")));
  for (const char* maker : {"template", "nixos"}) {
    rows.push_back(async_result("Machine", maker, object("Machine")));
    // The optional wrapper lets options be None, unlike in Machines.create.
    rows.push_back(param("Machine", maker, "options", surface::wrap("optional", record("CreateMachineOptions"))));
  }
  rows.push_back(async_result("Machine", "attach", object("Machine")));
  rows.push_back(async_result("Machine", "list", surface::wrap("list", record("MachineInfo"))));
  close_protocol(rows, "Machine");

  rows.push_back(async_result("Snapshots", "restore", object("Machine")));

  rows.push_back(sync_result("ShellSession", "output", bytes_stream()));
  close_protocol(rows, "ShellSession");
  rows.push_back(sync_result("ByteStream", "output", bytes_stream()));
  close_protocol(rows, "ByteStream");
  rows.push_back(sync_result("UdpForward", "datagrams", bytes_stream()));
  close_protocol(rows, "UdpForward");
  close_protocol(rows, "PortForward");
  return rows;
}

}  // namespace

const std::vector<BodyType>& body_types() {
  // Built once and never changed, so row addresses stay valid; the renderer uses them to track
  // which rows it has used.
  static const std::vector<BodyType> rows = make_rows();
  return rows;
}

}  // namespace ze::api_surface
