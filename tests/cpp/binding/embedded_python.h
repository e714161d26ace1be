// Running Python code from the binding's C++ tests, in an interpreter
// embedded in the test binary.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <gtest/gtest.h>

#include <string>

namespace ze::binding::test {

// Starts the interpreter once per process and makes `module` importable
// under `name`.
inline void install_module(const char* name, PyObject* module) {
  PyObject* modules = PyImport_GetModuleDict();  // borrowed
  ASSERT_EQ(PyDict_SetItemString(modules, name, module), 0);
}

// Runs `script` in fresh globals; an exception fails the test with its
// traceback.
inline void run_python(const std::string& script) {
  PyObject* globals = PyDict_New();
  PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
  PyObject* result = PyRun_String(script.c_str(), Py_file_input, globals, globals);
  if (result == nullptr) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    PyObject* traceback = PyImport_ImportModule("traceback");
    PyObject* lines = PyObject_CallMethod(traceback, "format_exception", "OOO", type,
                                          value ? value : Py_None, tb ? tb : Py_None);
    PyObject* empty = PyUnicode_FromString("");
    PyObject* text = PyUnicode_Join(empty, lines);
    ADD_FAILURE() << PyUnicode_AsUTF8(text);
    Py_XDECREF(text);
    Py_XDECREF(empty);
    Py_XDECREF(lines);
    Py_XDECREF(traceback);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
  }
  Py_XDECREF(result);
  Py_DECREF(globals);
}

}  // namespace ze::binding::test
