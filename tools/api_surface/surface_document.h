// The surface description of the module: one JSON document (format
// version 0) with the module's name and documentation, its enums, records,
// objects, stream classes and error family, in registration order.
//
// Rendered from the imported module and from what its class builds
// reported (binding/surface.h); every type the tables leave open comes
// from body_types.cc.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <map>
#include <string>
#include <vector>

#include "binding/records/record.h"
#include "binding/surface.h"

namespace ze::api_surface {

// Keeps what the class builds report. Install it before the module's
// classes are built (before the import).
class SurfaceCollector final : public binding::SurfaceListener {
 public:
  void record_class(const binding::RecordClass& record) override;
  void method(binding::MethodSurface method) override;

  // The record class named `name`, or null.
  const binding::RecordClass* record(const std::string& name) const;
  // The constructor and methods of the class named `owner`, in table order.
  const std::vector<binding::MethodSurface>* methods(const std::string& owner) const;

 private:
  std::map<std::string, const binding::RecordClass*> records_;
  std::map<std::string, std::vector<binding::MethodSurface>> methods_;
};

// The document, or the list of what kept it from being complete (a class
// of no known kind, a type that neither a table nor body_types.cc gives,
// a body_types.cc row that matches nothing). Interpreter lock held.
struct SurfaceDocument {
  std::string json;
  std::vector<std::string> problems;
};
SurfaceDocument surface_document(PyObject* module, const SurfaceCollector& collected);

}  // namespace ze::api_surface
