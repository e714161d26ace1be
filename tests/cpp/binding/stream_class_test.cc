// The generic stream class in an embedded interpreter, over a source the
// Python test answers by hand: iteration, the end, both failure policies,
// a cancelled __anext__ whose item goes to the next call, and a stream
// object dropped while a call waits.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "binding/class_defs.h"
#include "binding/errors.h"
#include "binding/module_add.h"
#include "binding/streams/stream_class.h"
#include "embedded_python.h"

namespace ze::binding {

// Each StreamClass constant below needs the address of its ClassDef, and each ClassDef names its
// StreamClass constant as a template argument, so one side has to be declared first. Both stay
// outside the unnamed namespaces, so that these declarations and the definitions further down are
// the same objects.
extern ClassDef kNumbersClass;
extern ClassDef kQuietNumbersClass;

namespace {

using Step = core::StreamStep<std::int64_t>;

constexpr StreamClass<std::int64_t> kNumbers{"Numbers, failing loudly.", core::StreamErrors::raise, &kNumbersClass};
constexpr StreamClass<std::int64_t> kQuietNumbers{"Numbers, ending quietly.", core::StreamErrors::end_quietly,
                                                  &kQuietNumbersClass};

// The one source a test drives at a time.
struct Driver {
  // Counts calls to next(), which lets a script tell whether the stream asked its source again.
  int requests = 0;
  std::function<void(Step)> pending;
};
Driver g_driver;

class DrivenSource final : public core::StreamSource<std::int64_t> {
 public:
  // Only stores the callback, so the request stays open until a script calls answer(). A second
  // next() before that would overwrite the first callback.
  void next(std::function<void(Step)> done) override {
    ++g_driver.requests;
    g_driver.pending = std::move(done);
  }
};

// Replacing the driver sets the count back to 0 and drops a callback left by an earlier stream.
// The comparison is by identity: only True itself picks the quiet class, and another truthy object
// gets the loud one.
PyObject* make_stream(PyObject*, PyObject* quiet) {
  g_driver = Driver{};
  return enter([&] {
    return new_stream_object(quiet == Py_True ? kQuietNumbers : kNumbers,
                             std::unique_ptr<core::StreamSource<std::int64_t>>(new DrivenSource));
  });
}

// answer(int) gives an item, answer(None) the end, answer(str) a failure.
PyObject* answer(PyObject*, PyObject* what) {
  if (!g_driver.pending) {
    PyErr_SetString(PyExc_AssertionError, "no request outstanding");
    return nullptr;
  }
  // An empty optional means the end, and it stays in place for None, which matches neither check
  // below.
  Step step = Step(std::optional<std::int64_t>());
  if (PyLong_Check(what)) step = Step(std::optional<std::int64_t>(PyLong_AsLongLong(what)));
  if (PyUnicode_Check(what)) step = fail(core::ZeError{core::ZeErrorKind::not_found, PyUnicode_AsUTF8(what)});
  // The slot is emptied before the callback runs, so a next() made from inside done() can store
  // its callback without having it wiped afterwards. The explicit nullptr matters too, as a
  // moved-from std::function has an unspecified state.
  auto done = std::move(g_driver.pending);
  g_driver.pending = nullptr;
  done(std::move(step));
  Py_RETURN_NONE;
}

PyObject* requests(PyObject*, PyObject*) { return PyLong_FromLong(g_driver.requests); }

PyMethodDef kStreamHooks[] = {
    {"make_stream", make_stream, METH_O, nullptr},
    {"answer", answer, METH_O, nullptr},
    {"requests", requests, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

ClassDef kNumbersClass{"Numbers", &StreamEntries<&kNumbers>::build};
ClassDef kQuietNumbersClass{"QuietNumbers", &StreamEntries<&kQuietNumbers>::build};

namespace {

class StreamClasses : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Py_InitializeEx(0);
    PyObject* module = PyModule_New("stream_test");
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(PyModule_AddFunctions(module, kStreamHooks), 0);
    // The error classes join the module because the scripts name NotFound in their except clauses.
    for (ClassDef* def : {&kNumbersClass, &kQuietNumbersClass, &kZeErrorClass, &kNotFoundClass}) {
      auto type = init_type_object(*def);
      ASSERT_TRUE(type);
      ASSERT_TRUE(module_add(module, def->name, Py_NewRef(reinterpret_cast<PyObject*>(*type))));
    }
    test::install_module("stream_test", module);
  }

  static void run(const char* code) {
    std::string script = "import asyncio, gc\nimport stream_test as m\nfrom stream_test import *\n";
    script += code;
    test::run_python(script);
  }
};

// pump() waits until the request count exceeds the answers given, then answers. The values 1, 2
// and None use three requests, so the count must still be 3 after the extra __anext__() on the
// ended stream.
TEST_F(StreamClasses, IterationEndAndTheClassShape) {
  run(R"py(
async def main():
    s = m.make_stream(False)
    assert s.__aiter__() is s
    assert m.requests() == 0  # nothing read ahead
    got = []
    async def pump():
        for v in (1, 2, None):
            while m.requests() == len(got):
                await asyncio.sleep(0)
            m.answer(v)
            got.append(v)
    task = asyncio.ensure_future(pump())
    assert [x async for x in s] == [1, 2]
    await task
    try:
        await s.__anext__()  # after the end: no request
    except StopAsyncIteration as e:
        assert e.args == ()
    else:
        raise AssertionError("not ended")
    assert m.requests() == 3
    assert type(s).__name__ == "Numbers" and type(s).__doc__ == "Numbers, failing loudly."
    try:
        Numbers()
    except TypeError:
        pass
    else:
        raise AssertionError("instantiable")
asyncio.run(main())
)py");
}

// A str answer becomes a not_found error. The loud class raises it as NotFound once and is then at
// its end, while the quiet class turns the same failure straight into StopAsyncIteration.
TEST_F(StreamClasses, FailuresFollowTheClassPolicy) {
  run(R"py(
async def main():
    loud = m.make_stream(False)
    f = loud.__anext__()
    m.answer("lost the file")
    try:
        await f
    except NotFound as e:
        assert str(e) == "lost the file"
    else:
        raise AssertionError("no error")
    try:
        await loud.__anext__()
    except StopAsyncIteration:
        pass
    quiet = m.make_stream(True)
    f = quiet.__anext__()
    m.answer("gone")
    try:
        await f
    except StopAsyncIteration:
        pass
    else:
        raise AssertionError("not ended")
asyncio.run(main())
)py");
}

// Cancelling does not withdraw the request, so the late 1 must be kept for the next call, which
// returns it with the count still at 1. In the second part the answer comes before the cancel with
// no turn of the loop between them. The third call shows that the stream is still in step.
TEST_F(StreamClasses, AnItemForACancelledCallGoesToTheNextCall) {
  run(R"py(
async def main():
    s = m.make_stream(False)
    first = s.__anext__()
    assert m.requests() == 1
    first.cancel()
    await asyncio.sleep(0)
    m.answer(1)  # arrives after the cancel
    assert await s.__anext__() == 1
    assert m.requests() == 1
    # An item delivered to the loop but cancelled before it was taken.
    second = s.__anext__()
    m.answer(2)
    second.cancel()
    assert await s.__anext__() == 2
    third = s.__anext__()
    m.answer(3)
    assert await third == 3
asyncio.run(main())
)py");
}

// The callback sits in the global driver, so answer() can still reach it after the stream object
// is collected. What it needs to complete the future must therefore not depend on that object
// staying alive.
TEST_F(StreamClasses, ACallCompletesAfterItsStreamObjectIsGone) {
  run(R"py(
async def main():
    s = m.make_stream(False)
    f = s.__anext__()
    del s
    gc.collect()
    m.answer(5)
    assert await f == 5
asyncio.run(main())
)py");
}

}  // namespace
}  // namespace ze::binding
