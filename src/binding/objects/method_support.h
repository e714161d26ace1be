// Small shared pieces of the machine objects' methods: a future that is
// already done.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "binding/async_call.h"
#include "binding/call.h"
#include "binding/errors.h"

namespace ze::binding {

// A future of the running loop that is already done with `value`
// (borrowed; the future takes its own reference). Loop thread.
inline PyResult<PyObject*> ready_future(PyObject* value) {
  Ref asyncio(PyImport_ImportModule("asyncio"));
  if (!asyncio) return fail(PyErr::fetch());
  Ref loop(PyObject_CallMethod(asyncio.get(), "get_running_loop", nullptr));
  if (!loop) return fail(PyErr::fetch());
  Ref future(PyObject_CallMethod(loop.get(), "create_future", nullptr));
  if (!future) return fail(PyErr::fetch());
  Ref done(PyObject_CallMethod(future.get(), "set_result", "O", value));
  if (!done) return fail(PyErr::fetch());
  return future.release();
}

}  // namespace ze::binding
