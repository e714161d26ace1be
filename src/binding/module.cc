// The _ze_sdk extension module: multi-phase initialisation.
//
// Importing the module creates its attributes and nothing else: no runtime
// thread, no configuration read, no socket.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

int exec_module(PyObject* module) {
  return PyModule_AddStringConstant(module, "__version__", ZE_SDK_VERSION);
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "_ze_sdk",
    "Native core of the ze platform SDK.",
    0,
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__ze_sdk() { return PyModuleDef_Init(&kModule); }
