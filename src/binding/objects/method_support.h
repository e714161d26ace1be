// Small shared pieces of the machine objects' methods: a future that is
// already done, and the start of a call whose value must not vanish
// unnoticed.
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

// start_async for calls whose value must not vanish unnoticed (a machine
// the call created): the value is converted before the caller's
// cancellation is looked at, so a dropped outcome runs its value's
// destructor, which reports it.
template <class T, class Convert, class Start>
PyResult<PyObject*> start_async_converted(Convert convert, Start start) {
  using Converted = std::invoke_result_t<Convert, T&&>;
  using V = typename Converted::value_type;
  auto started = begin_call();
  if (!started) return fail(std::move(started).error());
  CallSink sink = started->sink;
  core::Completion<T> completion(
      [sink, convert](Result<T, core::SdkError> outcome) {
        std::unique_ptr<Delivery> delivery;
        try {
          if (outcome) {
            delivery = std::make_unique<ValueDelivery<V>>(convert(std::move(outcome).value()));
          } else {
            delivery = std::make_unique<ValueDelivery<V>>(fail(core::ze_error_from_sdk(outcome.error())));
          }
        } catch (const abi::__forced_unwind&) {
          throw;
        } catch (const std::exception& e) {
          delivery = std::make_unique<FaultDelivery>(e.what());
        }
        if (sink.cancel()->cancelled()) return;
        sink.deliver(std::move(delivery));
      },
      sink.cancel());
  start(std::move(completion));
  return started->future;
}

}  // namespace ze::binding
