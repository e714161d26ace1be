// The close protocol of resource objects, against a release the Python test
// finishes by hand: concurrent closes, a failed release then a retry, async
// with, the unclosed warning, and the hook told about an outcome that was
// never delivered.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "binding/errors.h"
#include "binding/module_add.h"
#include "binding/objects/object.h"
#include "binding/objects/resource_object.h"
#include "embedded_python.h"
#include "rpc_types/error.h"

namespace ze::binding {

struct ThingState {
  int id = 0;
};

// A result whose loss the test observes.
struct Tracked {
  int value = 0;
};

namespace {
int g_dropped = 0;
}

template <>
struct Undelivered<Tracked> {
  static void dropped(Tracked&) noexcept { ++g_dropped; }
};
template <>
struct Conv<Tracked> : ConvBase<Tracked> {
  static PyResult<PyObject*> to_py(const Tracked& t) { return made(PyLong_FromLong(t.value)); }
};

extern ClassDef kThingClass;

namespace {

constexpr const char* kUnclosed = "unclosed Thing: call close() or use 'async with'";

struct Fake {
  int releases = 0;
  bool automatic = false;
  std::optional<core::Completion<Unit>> release;
  std::optional<core::Completion<Tracked>> spawned;
};
Fake g_fake;

void release_thing(const std::shared_ptr<ThingState>&, core::Completion<Unit> done) {
  ++g_fake.releases;
  if (g_fake.automatic) {
    done(Unit{});
    return;
  }
  g_fake.release.emplace(std::move(done));
}

Async<Tracked> spawn(const ResourceValue<ThingState>&) {
  return [](core::Completion<Tracked> done) { g_fake.spawned.emplace(std::move(done)); };
}

using Thing = ResourceObject<ThingState>;
constexpr auto kClose = method<&close_resource<ThingState, &release_thing>>(kThingClass, "close", "Close.");
constexpr auto kEnter = method<&enter_resource<ThingState>>(kThingClass, "__aenter__", "Enter.");
constexpr auto kExit = method<&exit_resource<ThingState, &release_thing>>(
    kThingClass, "__aexit__", "Exit.", arg("_exc_type"), arg("_exc"), arg("_tb"));
constexpr auto kSpawn = method<&spawn>(kThingClass, "spawn", "A result that may be dropped.");

void release_thing_object(PyObject* self) {
  CallGuard guard;
  std::destroy_at(&reinterpret_cast<Thing*>(self)->value);
  free_instance(self);
}

PyObject* build_thing() {
  return build_object_type("Thing", "A resource.", sizeof(Thing),
                           method_table<kClose, kEnter, kExit, kSpawn>(), nullptr, &release_thing_object);
}

PyObject* make_thing(PyObject*, PyObject*) {
  return enter_object([]() -> PyResult<PyObject*> {
    auto instance = allocate_instance(type_object(kThingClass));
    if (!instance) return instance;
    ::new (&reinterpret_cast<Thing*>(*instance)->value)
        ResourceValue<ThingState>(std::make_shared<ThingState>(), kUnclosed);
    return instance;
  });
}

PyObject* finish_release(PyObject*, PyObject* ok) {
  if (!g_fake.release) {
    PyErr_SetString(PyExc_AssertionError, "no release in flight");
    return nullptr;
  }
  auto done = std::move(*g_fake.release);
  g_fake.release.reset();
  // Off the interpreter's thread, as the runtime would.
  Py_BEGIN_ALLOW_THREADS
  std::thread([&] {
    if (ok == Py_True) {
      done(Unit{});
    } else {
      done(fail(core::SdkError(core::sdk_error::Rpc{rpc::error::Error(rpc::error::Cancelled{"no"})})));
    }
  }).join();
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

PyObject* finish_spawn(PyObject*, PyObject*) {
  auto done = std::move(*g_fake.spawned);
  g_fake.spawned.reset();
  Py_BEGIN_ALLOW_THREADS
  std::thread([&] { done(Tracked{7}); }).join();
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

PyObject* automatic(PyObject*, PyObject* on) {
  g_fake.automatic = on == Py_True;
  Py_RETURN_NONE;
}
PyObject* releases(PyObject*, PyObject*) { return PyLong_FromLong(g_fake.releases); }
PyObject* dropped(PyObject*, PyObject*) { return PyLong_FromLong(g_dropped); }

PyMethodDef kThingHooks[] = {
    {"make_thing", make_thing, METH_NOARGS, nullptr},
    {"finish_release", finish_release, METH_O, nullptr},
    {"finish_spawn", finish_spawn, METH_NOARGS, nullptr},
    {"automatic", automatic, METH_O, nullptr},
    {"releases", releases, METH_NOARGS, nullptr},
    {"dropped", dropped, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

ClassDef kThingClass{"Thing", &build_thing};

namespace {

class Resources : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Py_InitializeEx(0);
    PyObject* module = PyModule_New("resource_test");
    ASSERT_NE(module, nullptr);
    ASSERT_TRUE(register_errors(module));
    ASSERT_EQ(PyModule_AddFunctions(module, kThingHooks), 0);
    auto type = init_type_object(kThingClass);
    ASSERT_TRUE(type);
    ASSERT_TRUE(module_add(module, "Thing", Py_NewRef(reinterpret_cast<PyObject*>(*type))));
    test::install_module("resource_test", module);
  }

  static void run(const char* code) {
    g_fake = Fake{};
    std::string script =
        "import asyncio, gc, warnings\nimport resource_test as m\nfrom resource_test import *\n"
        "UNCLOSED = \"unclosed Thing: call close() or use 'async with'\"\n";
    script += code;
    test::run_python(script);
  }
};

TEST_F(Resources, ConcurrentClosesReleaseOnceAndAFailedReleaseReopens) {
  run(R"py(
async def main():
    t = m.make_thing()
    first, second, third = t.close(), t.close(), t.__aexit__(None, None, None)
    assert m.releases() == 1
    assert await second is None and await third is False  # nothing sent for them
    m.finish_release(False)
    try:
        await first
    except Cancelled as e:
        assert str(e).endswith("[Cancelled]"), str(e)
    else:
        raise AssertionError("the failure was not raised")
    retry = t.close()  # open again: the release runs again
    assert m.releases() == 2
    m.finish_release(True)
    assert await retry is None
    assert await t.close() is None and await t.__aexit__(1, 2, 3) is False
    assert m.releases() == 2
    assert Thing.__aexit__.__text_signature__ == "($self, _exc_type, _exc, _tb)"
asyncio.run(main())
)py");
}

TEST_F(Resources, AsyncWithClosesAndNeverSwallowsTheError) {
  run(R"py(
async def main():
    m.automatic(True)
    t = m.make_thing()
    async with t as inside:
        assert inside is t
    assert m.releases() == 1
    u = m.make_thing()
    try:
        async with u:
            raise KeyError("inside")
    except KeyError:
        pass
    else:
        raise AssertionError("the block's error was swallowed")
    assert m.releases() == 2
asyncio.run(main())
)py");
}

TEST_F(Resources, OnlyAnOpenResourceWarnsWhenDropped) {
  run(R"py(
async def main():
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        t = m.make_thing()
        del t
        gc.collect()
        assert [str(w.message) for w in seen] == [UNCLOSED] and seen[0].category is ResourceWarning
        seen.clear()

        failed = m.make_thing()
        f = failed.close()
        m.finish_release(False)
        try:
            await f
        except ZeError:
            pass
        del failed, f
        gc.collect()
        assert [str(w.message) for w in seen] == [UNCLOSED], seen  # reopened: still warns
        seen.clear()

        closing = m.make_thing()
        f = closing.close()
        del closing
        gc.collect()
        assert seen == []  # a release in flight counts as closed
        m.finish_release(True)
        await f

        m.automatic(True)
        closed = m.make_thing()
        await closed.close()
        del closed
        gc.collect()
        assert seen == []
asyncio.run(main())
)py");
}

TEST_F(Resources, AnOutcomeNeverDeliveredIsReportedToItsOwner) {
  run(R"py(
async def main():
    t = m.make_thing()
    m.automatic(True)
    f = t.spawn()
    f.cancel()
    await asyncio.sleep(0)
    m.finish_spawn()
    for _ in range(1000):
        if m.dropped() == 1:
            break
        await asyncio.sleep(0.001)
    assert m.dropped() == 1
    delivered = t.spawn()
    m.finish_spawn()
    assert await delivered == 7 and m.dropped() == 1
    await t.close()
asyncio.run(main())
)py");
}

}  // namespace
}  // namespace ze::binding
