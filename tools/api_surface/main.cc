// ze_api_surface: writes the module's surface description (a JSON
// document) to the file named by its one argument.
//
// It imports the module in an interpreter of its own, with a listener that
// hears each class's tables as the class is built, and renders the
// document from the module and those tables. Any gap (a type neither a
// table nor body_types.cc gives) is listed and nothing is written. The
// build links the document into the module file.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "api_surface/surface_document.h"

extern "C" PyObject* PyInit__ze_sdk();

namespace {

// The document indented, one item a line, so a reader of the section can
// follow it; json also checks that it is well formed.
bool indent(const std::string& raw, std::string& out) {
  PyObject* globals = PyDict_New();  // new ref
  if (globals == nullptr) return false;
  PyObject* text = PyUnicode_FromStringAndSize(raw.data(), static_cast<Py_ssize_t>(raw.size()));  // new ref
  bool ok = text != nullptr && PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) == 0 &&
            PyDict_SetItemString(globals, "raw", text) == 0;
  Py_XDECREF(text);
  if (ok) {
    PyObject* result = PyRun_String(
        "import json\n"
        "text = json.dumps(json.loads(raw), indent=1, ensure_ascii=False) + '\\n'\n",
        Py_file_input, globals, globals);  // new ref
    ok = result != nullptr;
    Py_XDECREF(result);
  }
  if (ok) {
    PyObject* pretty = PyDict_GetItemString(globals, "text");  // borrowed
    Py_ssize_t size = 0;
    const char* data = pretty != nullptr ? PyUnicode_AsUTF8AndSize(pretty, &size) : nullptr;
    ok = data != nullptr;
    if (ok) out.assign(data, static_cast<std::size_t>(size));
  }
  if (!ok) PyErr_Print();
  Py_DECREF(globals);
  return ok;
}

// Written beside the target and renamed, so a reader never sees half a file.
bool write_file(const std::string& path, const std::string& text) {
  const std::string partial = path + ".tmp";
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.good()) {
      std::cerr << "ze_api_surface: cannot write " << partial << "\n";
      return false;
    }
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    std::cerr << "ze_api_surface: cannot rename " << partial << " to " << path << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: ze_api_surface OUTPUT.json\n";
    return 2;
  }
  ze::api_surface::SurfaceCollector collector;
  ze::binding::set_surface_listener(&collector);

  if (PyImport_AppendInittab("_ze_sdk", &PyInit__ze_sdk) < 0) {
    std::cerr << "ze_api_surface: cannot register the module\n";
    return 1;
  }
  // Isolated: no environment variable or user site changes what is imported.
  PyConfig config;
  PyConfig_InitIsolatedConfig(&config);
  PyStatus status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(status)) Py_ExitStatusException(status);

  int exit_code = 1;
  if (PyObject* module = PyImport_ImportModule("_ze_sdk")) {  // new ref
    ze::api_surface::SurfaceDocument document = ze::api_surface::surface_document(module, collector);
    for (const std::string& problem : document.problems) std::cerr << "ze_api_surface: " << problem << "\n";
    std::string text;
    if (document.problems.empty() && indent(document.json, text) && write_file(argv[1], text)) exit_code = 0;
    Py_DECREF(module);
  } else {
    PyErr_Print();
  }
  ze::binding::set_surface_listener(nullptr);
  if (Py_FinalizeEx() < 0) exit_code = 1;
  return exit_code;
}
