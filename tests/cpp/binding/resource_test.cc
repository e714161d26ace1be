// The close protocol of resource objects, against a release the Python test
// finishes by hand: concurrent closes, a failed release then a retry, async
// with, the unclosed warning, and a resource made by a call that never
// reaches its caller (cancelled, loop closed, no object allocated), which is
// let go as a dropped one is, its release never run.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "binding/class_defs.h"
#include "binding/errors.h"
#include "binding/module_add.h"
#include "binding/objects/machine_handle.h"
#include "binding/objects/object.h"
#include "binding/objects/resource_object.h"
#include "config/settings.h"
#include "embedded_python.h"
#include "rpc_types/error.h"
#include "sdk_core/client/client_inner.h"
#include "tracing/tracing.h"

namespace ze::binding {

// How many ThingStates are freed: a resource let go drops its state.
inline int g_states_freed = 0;

// Counts its own destruction, which is how the scripts see that a resource was let go and not kept
// somewhere. run does not reset the count, so scripts compare it with a value saved beforehand.
struct ThingState {
  ~ThingState() { ++g_states_freed; }
  int id = 0;
};

extern ClassDef kThingClass;
extern ClassDef kNoRoomClass;

namespace {

constexpr const char* kUnclosed = "unclosed Thing: call close() or use 'async with'";

// Carries state between two steps of a script: a call parks its completion here and a finish hook
// takes it out later. There is one slot of each sort, so a second call before the finish replaces
// the first.
struct Fake {
  int releases = 0;
  bool automatic = false;
  std::optional<core::Completion<Unit>> release;
  std::optional<core::Completion<NewResource<ThingState>>> spawned;
  ClassDef* spawned_class = nullptr;
};
Fake g_fake;

void release_thing(const std::shared_ptr<ThingState>&, core::Completion<Unit> done) {
  // Counted before either way of finishing, so releases() shows a close that has started, even if
  // nobody has awaited it yet.
  ++g_fake.releases;
  if (g_fake.automatic) {
    done(Unit{});
    return;
  }
  g_fake.release.emplace(std::move(done));
}

// A call that makes a new Thing, or (no_room) one of a class whose
// instances cannot be allocated; finish_spawn completes it.
Async<NewResource<ThingState>> spawn(const ResourceValue<ThingState>&, bool no_room) {
  g_fake.spawned_class = no_room ? &kNoRoomClass : &kThingClass;
  // The returned function only stores the completion it is given, so the script decides when the
  // outcome arrives, for example after a cancel or after the loop has closed.
  return [](core::Completion<NewResource<ThingState>> done) { g_fake.spawned.emplace(std::move(done)); };
}

using Thing = ResourceObject<ThingState>;
// A named array with static storage, because a string literal cannot be a template argument.
constexpr char kCloseDoc[] = "Close.";
constexpr ResourceProtocol<ThingState, &release_thing, kThingClass, kCloseDoc> kProtocol{};
constexpr auto kSpawn = method<&spawn>(kThingClass, "spawn", "A new Thing.", arg("no_room", false));

// Python knows nothing of the C++ member inside the instance, so its destructor is run by hand
// before the memory goes back; an open resource issues its warning there. guard is declared first
// and so outlives both steps.
void release_thing_object(PyObject* self) {
  CallGuard guard;
  std::destroy_at(&reinterpret_cast<Thing*>(self)->value);
  free_instance(self);
}

PyObject* build_thing() {
  return build_object_type("Thing", "A resource.", sizeof(Thing),
                           method_table<kProtocol, kSpawn>(), nullptr, &release_thing_object);
}

PyObject* no_room_alloc(PyTypeObject*, Py_ssize_t) { return PyErr_NoMemory(); }

PyObject* build_no_room() {
  // The alloc slot is the point of this type: allocation fails with MemoryError, so a resource
  // meant for it has no object to live in.
  static PyType_Slot slots[] = {
      {Py_tp_alloc, reinterpret_cast<void*>(&no_room_alloc)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&release_thing_object)},
      {0, nullptr},
  };
  static PyType_Spec spec{"resource_test.NoRoom", sizeof(Thing), 0, Py_TPFLAGS_DEFAULT, slots};
  return PyType_FromSpec(&spec);
}

PyObject* make_thing(PyObject*, PyObject*) {
  return enter([]() -> PyResult<PyObject*> {
    // Gives memory in which value is not yet constructed. The placement new below must follow
    // before the object can be dropped, since dealloc destroys value unconditionally. On failure
    // nothing has been built and the error is passed on.
    auto instance = allocate_instance(type_object(kThingClass));
    if (!instance) return instance;
    ::new (&reinterpret_cast<Thing*>(*instance)->value)
        ResourceValue<ThingState>(std::make_shared<ThingState>(), kUnclosed);
    return instance;
  });
}

PyObject* finish_release(PyObject*, PyObject* ok) {
  // Finishing a release that was never started, or the same one twice, ends in a Python error that
  // fails the script.
  if (!g_fake.release) {
    PyErr_SetString(PyExc_AssertionError, "no release in flight");
    return nullptr;
  }
  auto done = std::move(*g_fake.release);
  // Moving out of an optional leaves it engaged, so it is emptied by hand; otherwise the check
  // above would pass again with a completion already used.
  g_fake.release.reset();
  // Off the interpreter's thread, as the runtime would.
  Py_BEGIN_ALLOW_THREADS
  std::thread([&] {
    // Compares addresses only, so it needs no interpreter lock, which this thread does not hold.
    if (ok == Py_True) {
      done(Unit{});
    } else {
      done(fail(core::SdkError(core::sdk_error::Rpc{rpc::error::Error(rpc::error::Cancelled{"no"})})));
    }
  }).join();
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

// Needs a spawn whose completion is still parked. The lock is released while the thread runs, and
// join() means done has returned before the script goes on; loop_closed relies on that when it
// checks the freed state at once.
PyObject* finish_spawn(PyObject*, PyObject*) {
  auto done = std::move(*g_fake.spawned);
  g_fake.spawned.reset();
  ClassDef& cls = *g_fake.spawned_class;
  Py_BEGIN_ALLOW_THREADS
  std::thread([&] { done(NewResource<ThingState>(cls, std::make_shared<ThingState>(), kUnclosed)); })
      .join();
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

PyObject* automatic(PyObject*, PyObject* on) {
  g_fake.automatic = on == Py_True;
  Py_RETURN_NONE;
}
PyObject* releases(PyObject*, PyObject*) { return PyLong_FromLong(g_fake.releases); }
PyObject* reset_releases(PyObject*, PyObject*) {
  g_fake.releases = 0;
  Py_RETURN_NONE;
}
PyObject* states_freed(PyObject*, PyObject*) { return PyLong_FromLong(g_states_freed); }

// The value of an event's field `name`; empty when it has none.
std::string field_of(const tracing::Event& event, std::string_view name) {
  for (const auto& f : event.fields) {
    if (f.name == name) return f.value;
  }
  return {};
}

constexpr const char* kMachineId = "0190a0b1-0000-7000-8000-000000000001";

// Drops a handle that never became an object.
PyObject* drop_machine_handle(PyObject*, PyObject* owned) {
  auto base = url::parse("https://127.0.0.1:9/");
  auto state = std::make_shared<MachineState>();
  state->client = std::make_shared<core::ClientInner>(config::ClientSettings{*base, "t", std::nullopt},
                                                      core::TransportEnvironment{});
  state->id = *uuid::Uuid::parse(kMachineId);
  // Decides whether dropping the handle also logs: the test drops one handle of each sort and
  // expects a single event.
  state->owned = owned == Py_True;
  { MachineHandle dropped(std::move(state)); }
  Py_RETURN_NONE;
}

PyMethodDef kThingHooks[] = {
    {"drop_machine_handle", drop_machine_handle, METH_O, nullptr},
    {"make_thing", make_thing, METH_NOARGS, nullptr},
    {"finish_release", finish_release, METH_O, nullptr},
    {"finish_spawn", finish_spawn, METH_NOARGS, nullptr},
    {"automatic", automatic, METH_O, nullptr},
    {"releases", releases, METH_NOARGS, nullptr},
    {"reset_releases", reset_releases, METH_NOARGS, nullptr},
    {"states_freed", states_freed, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

ClassDef kThingClass{"Thing", &build_thing};
ClassDef kNoRoomClass{"NoRoom", &build_no_room};

namespace {

class Resources : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Py_InitializeEx(0);
    PyObject* module = PyModule_New("resource_test");
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(PyModule_AddFunctions(module, kThingHooks), 0);
    // NoRoom is absent because no script names it; finish_spawn reaches it through its ClassDef.
    // Both error classes are needed, as scripts catch the same failure once as Cancelled and once
    // as ZeError.
    for (ClassDef* def : {&kThingClass, &kZeErrorClass, &kCancelledClass}) {
      auto type = init_type_object(*def);
      ASSERT_TRUE(type);
      ASSERT_TRUE(module_add(module, def->name, Py_NewRef(reinterpret_cast<PyObject*>(*type))));
    }
    test::install_module("resource_test", module);
  }

  static void run(const char* code) {
    // Clears the release count, the automatic switch and parked completions, so a script that
    // wants releases to finish by themselves must ask for it.
    g_fake = Fake{};
    std::string script =
        "import asyncio, gc, warnings\nimport resource_test as m\nfrom resource_test import *\n"
        "UNCLOSED = \"unclosed Thing: call close() or use 'async with'\"\n";
    script += code;
    test::run_python(script);
  }
};

// close() acts when called, not when awaited: releases() is 1 before the first await. The second
// and third calls finish without waiting for the release in flight, and only the first sees its
// failure. That failure opens the resource again, so the retry makes releases() 2; after a
// success, further closes leave it at 2.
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

// automatic(True) is needed because async with awaits the close itself, leaving the script no
// point at which to call finish_release.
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

// Walks through the four states a Thing can be dropped in: never closed, reopened by a failed
// release, closing, and closed. The first two warn and the last two do not. The closing case drops
// the object before the release finishes, and awaiting f afterwards must still work.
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

// A resource a call made and never handed over is let go as a dropped
// object is: the unclosed warning, its state freed, and its release (the
// close, which would reach the platform) never run.
TEST_F(Resources, AResourceThatNeverReachesItsCallerWarnsAndIsLetGoUnreleased) {
  // Each case saves the freed count, loses one resource and waits for the count to rise by one;
  // let_go polls because the drop may happen on a later turn of the loop. t stays open throughout,
  // so any release counted during a case would be a wrong one. delivered is the counterpart: its
  // object reaches the caller and gives no warning. The final count of 2 is made and t, closed on
  // purpose.
  run(R"py(
async def let_go(freed):
    for _ in range(1000):
        if m.states_freed() > freed:
            break
        await asyncio.sleep(0.001)
    assert m.states_freed() == freed + 1, (m.states_freed(), freed)

async def cancelled(t):
    freed = m.states_freed()
    f = t.spawn()
    f.cancel()
    await asyncio.sleep(0)
    m.finish_spawn()
    await let_go(freed)

async def no_room(t):
    freed = m.states_freed()
    f = t.spawn(no_room=True)
    m.finish_spawn()
    try:
        await f
    except MemoryError:
        pass
    else:
        raise AssertionError("an object that could not be made was handed out")
    await let_go(freed)

def loop_closed(t):
    # The loop closes first; the outcome then arrives on the runtime's side.
    freed = m.states_freed()
    loop = asyncio.new_event_loop()
    async def start():
        return t.spawn()
    f = loop.run_until_complete(start())
    loop.close()
    m.finish_spawn()
    assert m.states_freed() == freed + 1

async def delivered(t):
    f = t.spawn()
    m.finish_spawn()
    made = await f
    assert type(made) is Thing
    return made

def unclosed_warnings(case, t):
    m.reset_releases()
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        result = asyncio.run(case(t)) if asyncio.iscoroutinefunction(case) else case(t)
        gc.collect()
    assert m.releases() == 0, (case.__name__, m.releases())
    return result, [str(w.message) for w in seen if w.category is ResourceWarning]

m.automatic(True)
t = m.make_thing()
import sys
printed = []
sys.excepthook = lambda *exc: printed.append(exc)  # the closed loop's lost outcome
for case in (cancelled, no_room, loop_closed):
    _, seen = unclosed_warnings(case, t)
    assert seen == [UNCLOSED], (case.__name__, seen)
sys.excepthook = sys.__excepthook__
# Only the closed loop's outcome is lost with a word: printed as the error
# that delivering it met.
assert [(e[0], str(e[1])) for e in printed] == [(RuntimeError, "Event loop is closed")], printed

made, seen = unclosed_warnings(delivered, t)
assert seen == [], seen
async def close_both():
    await made.close()
    await t.close()
asyncio.run(close_both())
assert m.releases() == 2
)py");
}

// The loop files a pending call under its future's address. A cancelled
// call's outcome that arrives after its future was freed and a new call's
// future made at the same address must not complete the new future: it is
// let go, as any undeliverable resource is, and the new call still gets its
// own outcome.
TEST_F(Resources, ALateOutcomeNeverCompletesALaterCallsFutureAtTheSameAddress) {
  // In CPython id() is the object's address, so the script can tell when g took the place of f.
  // Reuse is not certain on any one attempt, hence twenty attempts and the final check that it
  // happened at least once. made keeps the previous Thing alive until the next await g rebinds it,
  // after let_go has counted, so freed + 1 covers the late outcome alone.
  run(R"py(
async def let_go(freed):
    for _ in range(1000):
        if m.states_freed() == freed:
            break
        await asyncio.sleep(0.001)
    assert m.states_freed() == freed, (m.states_freed(), freed)

async def main(t):
    reused = 0
    for attempt in range(20):
        freed = m.states_freed()
        f = t.spawn()
        # Cancelled, with its done-callback still to run, then finished before
        # that callback can cancel the work: the outcome is on its way.
        f.cancel()
        m.finish_spawn()
        address = id(f)
        del f
        # The done-callback runs first and lets go of the future; the outcome
        # is drained after this task has made the next call.
        await asyncio.sleep(0)
        g = t.spawn()
        reused += id(g) == address
        await let_go(freed + 1)
        assert not g.done(), "a late outcome completed a later call's future"
        m.finish_spawn()
        made = await g
        assert type(made) is Thing
        await made.close()
    assert reused > 0, "no future was made at a freed future's address"
    await t.close()

m.automatic(True)
with warnings.catch_warnings(record=True):
    warnings.simplefilter("always")
    asyncio.run(main(m.make_thing()))
    gc.collect()
)py");
}

// A machine handle whose call's outcome never became an object: both warn
// as unclosed and nothing is deleted; an owned machine, left running with
// no handle, is named in a WARN.
TEST_F(Resources, AMachineHandleThatNeverReachesItsCallerDeletesNothingAndNamesAnOwnedMachine) {
  auto sink = std::make_shared<tracing::CapturingSink>(tracing::Level::warn);
  // Has to be in place before the script drops the handles. sink is kept as a separate pointer so
  // that its events can be read afterwards.
  tracing::ScopedSink scoped(sink);
  run(R"py(
with warnings.catch_warnings(record=True) as seen:
    warnings.simplefilter("always")
    m.drop_machine_handle(False)
    m.drop_machine_handle(True)
assert [(w.category, str(w.message)) for w in seen] == [
    (ResourceWarning, "unclosed Machine: call close() or use 'async with'")] * 2, seen
)py");
  const auto events = sink->events();
  // An ASSERT, not an EXPECT, because the lines below index events[0] and must not run on an empty
  // list.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, tracing::Level::warn);
  EXPECT_EQ(events[0].message, "a created machine was never handed to its caller; it keeps running until deleted");
  EXPECT_EQ(field_of(events[0], "vm_id"), kMachineId);
}

}  // namespace
}  // namespace ze::binding
