// Method declarations end to end, in an embedded interpreter: argument
// matching, conversion and their texts, signatures, static methods, and an
// asynchronous body's refusal surfacing only when awaited, and a body that
// breaks down. A test-only class `Probe` carries one method per parameter
// shape the module uses.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "binding/checks.h"
#include "binding/class_defs.h"
#include "binding/errors.h"
#include "binding/method.h"
#include "binding/module_add.h"
#include "binding/objects/object.h"
#include "embedded_python.h"

namespace ze::binding {

// What the probe's bodies receive as self: a plain C++ value with no Python in it.
struct ProbeState {
  std::string label;
};

// The Python header has to come first, so that a PyObject* and a ProbeObject* share one address
// and the casts below hold. The state behind it is built by placement new in SetUpTestSuite() and
// destroyed in release_probe().
struct ProbeObject {
  PyObject_HEAD
  ProbeState state;
};

// Declared ahead of its definition to break a circle: the method declarations refer to the class,
// the class needs build_probe(), and build_probe() needs the method declarations.
extern ClassDef kProbeClass;

// Tells the binding how to get from a Python self to the ProbeState the bodies take. The
// specialization must come before the first method declaration that would instantiate the
// template.
template <>
struct SelfState<ProbeState> {
  static PyResult<const ProbeState*> of(PyObject* self, ClassDef& cls) {
    // The cast below checks nothing, so an object of another type has to be turned away here with
    // a type error.
    if (!is_instance(self, cls)) return fail(type_mismatch(self, cls.name));
    return &reinterpret_cast<ProbeObject*>(self)->state;
  }
};

namespace {

std::string take(const ProbeState& self, std::string a, std::uint16_t b, std::uint32_t c,
                 std::optional<std::string> d, bool flag) {
  // Spells out each converted argument, so a script can see them in one text. take("x", 1) gives
  // "p x 1 7 - F": label, a, b, the default c, an absent d and a false flag.
  return self.label + " " + a + " " + std::to_string(b) + " " + std::to_string(c) + " " +
         d.value_or("-") + " " + (flag ? "T" : "F");
}
// Only a and b are required. c and flag have literal defaults, and d may be left out because its
// type is optional, which the signature shows as d=None. Hence the "from 2 to 5" in the error
// text.
constexpr auto kTake = method<&take>(kProbeClass, "take", "Every shape of parameter.", arg("a"),
                                     arg("b"), arg("c", 7), arg("d"), arg("flag", false));

std::size_t names(const ProbeState&, std::vector<std::string> items) { return items.size(); }
constexpr auto kNames = method<&names>(kProbeClass, "names", "A list of text.", arg("items"));

// Takes no state, so it is declared with static_method and can be called on the class as well as
// on an instance.
std::int64_t twice(std::int64_t x) { return 2 * x; }
constexpr auto kTwice = static_method<&twice>(kProbeClass, "twice", "Static.", arg("x"));

// An id refused before any work, through the awaitable.
Async<std::string> later(const ProbeState&, std::string id) {
  // Runs the same check as checked() below. The two differ in how the refusal comes out: here it
  // goes into the awaitable, there it is raised by the call itself.
  auto parsed = parse_id_arg("machine id", id);
  if (!parsed) return refuse(std::move(parsed).error());
  // The lambda owns a copy of the text, because `parsed` is gone once this function has returned.
  return [text = parsed->hyphenated()](core::Completion<std::string> done) { done(text); };
}
constexpr auto kLater = method<&later>(kProbeClass, "later", "Asynchronous.", arg("id"));

Result<std::string, core::ZeError> checked(const ProbeState&, std::string id) {
  auto parsed = parse_id_arg("machine id", id);
  if (!parsed) return fail(std::move(parsed).error());
  return parsed->hyphenated();
}
constexpr auto kChecked = method<&checked>(kProbeClass, "checked", "Synchronous id.", arg("id"));

// Unsigned 64-bit results read as signed, clamped; arguments keep the range.
std::uint64_t echo_u64(const ProbeState&, std::uint64_t v) { return v; }
// 18446744073709551615 arrives whole and comes back as 9223372036854775807, the largest signed
// value; results up to that limit are unchanged.
constexpr auto kEchoU64 = method<&echo_u64>(kProbeClass, "echo_u64", "Unsigned 64-bit.", arg("v"));

// A body that breaks down: with a text of its own, or with a payload that
// carries none.
std::string breaks(const ProbeState&, bool with_text) {
  if (with_text) throw Fault("the probe broke");
  // An int has no what() to read, so the binding has to supply a text of its own.
  throw 7;
}
constexpr auto kBreaks = method<&breaks>(kProbeClass, "breaks", "Breaks down.", arg("with_text"));

// An asynchronous body whose result breaks down on its way back.
Async<std::string> breaks_later(const ProbeState&) {
  // The first function completes normally with "value"; the second, which handles that result, is
  // the one that throws. The failure thus comes after the work itself has succeeded.
  return Async<std::string>(
      [](core::Completion<std::string> done) { done(std::string("value")); },
      [](std::string) -> Result<std::string, core::ZeError> { throw std::runtime_error("the result broke"); });
}
constexpr auto kBreaksLater = method<&breaks_later>(kProbeClass, "breaks_later", "Breaks down later.");

// The state was built by placement new, so its destructor has to be called by hand, and before the
// memory goes back.
void release_probe(PyObject* self) {
  std::destroy_at(&reinterpret_cast<ProbeObject*>(self)->state);
  free_instance(self);
}

PyObject* build_probe() {
  // The instance size covers the header and the state. A declared method reaches Python only if it
  // is listed in this table.
  return build_object_type("Probe", "A probe.", sizeof(ProbeObject),
                           method_table<kTake, kNames, kTwice, kLater, kChecked, kEchoU64, kBreaks, kBreaksLater>(), nullptr, &release_probe);
}

}  // namespace

// Defined outside the unnamed namespace to match the extern declaration above; inside it, this
// would be a second, unrelated variable.
ClassDef kProbeClass{"Probe", &build_probe};

namespace {

class Methods : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share one interpreter, one module and one `probe`
  // object.
  static void SetUpTestSuite() {
    // Must precede the other Python calls. The 0 leaves Python's signal handlers uninstalled, so
    // the test binary keeps its own signal handling.
    Py_InitializeEx(0);
    PyObject* module = PyModule_New("method_test");
    ASSERT_NE(module, nullptr);
    // The scripts catch InvalidArgument by name, so the error classes must be in the module too.
    for (ClassDef* def : {&kZeErrorClass, &kInvalidArgumentClass}) {
      auto error = init_type_object(*def);
      ASSERT_TRUE(error);
      ASSERT_TRUE(module_add(module, def->name, Py_NewRef(reinterpret_cast<PyObject*>(*error))));
    }
    auto type = init_type_object(kProbeClass);
    ASSERT_TRUE(type);
    ASSERT_TRUE(module_add(module, "Probe", Py_NewRef(reinterpret_cast<PyObject*>(*type))));
    // Allocation gives memory for the object but no ProbeState; the next step builds one in place
    // with the label "p", which starts the texts that take() returns. Both must happen before a
    // script can see the object.
    auto probe = allocate_instance(*type);
    ASSERT_TRUE(probe);
    ::new (&reinterpret_cast<ProbeObject*>(*probe)->state) ProbeState{"p"};
    // Passes on the reference from allocate_instance() as it is, whereas the types above are
    // handed over with an extra one.
    ASSERT_TRUE(module_add(module, "probe", *probe));
    // Enters the module in the interpreter's module table, so the import in run() succeeds without
    // a file on disk.
    test::install_module("method_test", module);
  }

  static void run(const char* code) {
    // Needed in front of each script, because run_python() starts with fresh globals. It also
    // counts as a line in tracebacks.
    std::string script = "from method_test import *\n";
    script += code;
    test::run_python(script);
  }
};

TEST_F(Methods, ArgumentErrorsInTheirOrderAndTexts) {
  // The lambdas put off each call until the loop can catch its error, and `type(e) is kind`
  // refuses subclasses as well. Some calls break two rules to fix which one is reported: six
  // positionals plus zz=1 must complain about the count. The numbers sit one past each limit:
  // 65536 for the 16-bit b, 4294967296 for the 32-bit c.
  run(R"py(
p = probe
CASES = [
    # Surplus positionals first, then keywords in the order given, then
    # missing required parameters.
    (lambda: p.take(), TypeError, "Probe.take() missing 2 required positional arguments: 'a' and 'b'"),
    (lambda: p.take("x"), TypeError, "Probe.take() missing 1 required positional argument: 'b'"),
    (lambda: p.take("x", 1, 2, None, True, 6), TypeError,
     "Probe.take() takes from 2 to 5 positional arguments but 6 were given"),
    (lambda: p.take("x", 1, 2, None, True, 6, zz=1), TypeError,
     "Probe.take() takes from 2 to 5 positional arguments but 6 were given"),
    (lambda: p.names([], 2), TypeError, "Probe.names() takes 1 positional arguments but 2 were given"),
    (lambda: Probe.twice(1, 2), TypeError, "Probe.twice() takes 1 positional arguments but 2 were given"),
    (lambda: p.take(zz=1), TypeError, "Probe.take() got an unexpected keyword argument 'zz'"),
    (lambda: p.take("x", zz=1, a="y"), TypeError, "Probe.take() got an unexpected keyword argument 'zz'"),
    (lambda: p.take("x", a="y", zz=1), TypeError, "Probe.take() got multiple values for argument 'a'"),
    # Conversion: the parameter's name on a TypeError, nothing on others.
    (lambda: p.take(5, 1), TypeError, "argument 'a': 'int' object is not an instance of 'str'"),
    (lambda: p.take(None, 1), TypeError, "argument 'a': 'None' is not an instance of 'str'"),
    (lambda: p.take("x", -1), OverflowError, "number too small to fit in target type"),
    (lambda: p.take("x", 65536), OverflowError, "number too large to fit in target type"),
    (lambda: p.take("x", 1, 4294967296), OverflowError, "number too large to fit in target type"),
    (lambda: p.take("x", 1, -1), OverflowError, "number too small to fit in target type"),
    # None is no stand-in for a literal default.
    (lambda: p.take("x", 1, None), TypeError, "argument 'c': 'NoneType' object cannot be interpreted as an integer"),
    (lambda: p.take("x", 1, flag=None), TypeError, "argument 'flag': 'None' is not an instance of 'bool'"),
    (lambda: p.take("x", 1, d=3), TypeError, "argument 'd': 'int' object is not an instance of 'str'"),
    # The first failing parameter in declaration order is reported.
    (lambda: p.take(1, -1), TypeError, "argument 'a': 'int' object is not an instance of 'str'"),
    (lambda: p.names("ab"), TypeError, "argument 'items': Can't extract `str` to `Vec`"),
    (lambda: p.names(["a", 1]), TypeError, "argument 'items': 'int' object is not an instance of 'str'"),
]
for call, kind, text in CASES:
    try:
        call()
    except Exception as e:
        assert type(e) is kind and str(e) == text, (text, type(e), str(e))
        # A renamed error takes over the caught error's cause (none here),
        # never the caught error itself.
        assert e.__cause__ is None, e.__cause__
    else:
        raise AssertionError("no error: " + text)
)py");
}

TEST_F(Methods, DefaultsSignaturesAndStaticMethods) {
  // Shows the values that just fit, such as 4294967295 for c, and that keywords may come in
  // another order than declared. names() takes a tuple as well as a list, and checked() returns
  // the normal form, so braces go and the upper-case A becomes a.
  run(R"py(
p = probe
assert p.take("x", 1) == "p x 1 7 - F"
assert p.take("x", 1, d=None) == p.take("x", 1)
assert p.take(b=2, a="y", flag=True, c=4294967295, d="z") == "p y 2 4294967295 z T"
assert p.names(("a", "b")) == 2 and p.names([]) == 0
assert p.echo_u64(18446744073709551615) == 9223372036854775807
assert p.echo_u64(9223372036854775807) == 9223372036854775807 and p.echo_u64(5) == 5
assert Probe.take.__text_signature__ == "($self, a, b, c=7, d=None, flag=False)"
assert Probe.take.__doc__ == "Every shape of parameter."
assert Probe.twice.__text_signature__ == "(x)"
assert Probe.twice(21) == 42 and p.twice(x=2) == 4
assert p.checked("{00000000-0000-4000-8000-00000000000A}") == "00000000-0000-4000-8000-00000000000a"
try:
    p.checked("nope")
except InvalidArgument as e:
    assert str(e) == 'machine id must be an id as returned by the API, got "nope"'
else:
    raise AssertionError("no refusal")
)py");
}

// What the surface description reads off a declaration: its parameters
// with their types and literal defaults, its result and whether the call
// hands back an awaitable of it.
TEST_F(Methods, DeclarationsDescribeThemselves) {
  // Renders a parameter as name:kind, with the bit width for integers and "=default" when there is
  // one. The flag thus reads "flag:bool=False".
  auto param = [](const ParamSurface& p) {
    std::string out = std::string(p.name) + ":" + (p.type ? p.type->kind : "?");
    if (p.type && p.type->kind == "int") out += std::to_string(p.type->bits);
    return p.fallback.empty() ? out : out + "=" + p.fallback;
  };
  const MethodSurface take = kTake.surface();
  EXPECT_STREQ(take.owner, "Probe");
  EXPECT_STREQ(take.doc, "Every shape of parameter.");
  EXPECT_EQ(take.kind, MethodKind::instance);
  std::vector<std::string> params;
  for (const ParamSurface& p : take.params) params.push_back(param(p));
  // self is not among the parameters. The width is given without the sign: b is an unsigned 16-bit
  // value and still reads int16.
  EXPECT_EQ(params, (std::vector<std::string>{"a:str", "b:int16", "c:int32=7", "d:optional=None", "flag:bool=False"}));
  ASSERT_TRUE(take.result.type);
  EXPECT_EQ(take.result.type->kind, "str");
  EXPECT_FALSE(take.result.is_async);

  const MethodSurface later = kLater.surface();
  ASSERT_TRUE(later.result.type);
  // The type described is what the await yields, not the Async wrapper; is_async alone marks the
  // difference from a synchronous method.
  EXPECT_EQ(later.result.type->kind, "str");
  EXPECT_TRUE(later.result.is_async);
  const MethodSurface checked = kChecked.surface();
  ASSERT_TRUE(checked.result.type);
  EXPECT_FALSE(checked.result.is_async);
  const MethodSurface twice = kTwice.surface();
  EXPECT_EQ(twice.kind, MethodKind::static_method);
  // Has to stop the test on a mismatch, as the next check indexes the first parameter.
  ASSERT_EQ(twice.params.size(), 1u);
  EXPECT_EQ(param(twice.params[0]), "x:int64");
}

TEST_F(Methods, AsyncRefusalSurfacesWhenAwaited) {
  // The call outside a loop uses a valid id, so its RuntimeError can only come from the missing
  // loop. Inside the loop the bad id must pass the call silently and raise at the await; a good id
  // then shows that the method still works.
  run(R"py(
import asyncio
p = probe
try:
    p.later("00000000000040008000000000000001")
except RuntimeError:
    pass  # no running loop: refused at call time, nothing started
else:
    raise AssertionError("called outside a loop")

async def main():
    refused = p.later("nope")  # no exception yet
    try:
        await refused
    except InvalidArgument as e:
        assert str(e) == 'machine id must be an id as returned by the API, got "nope"', str(e)
    else:
        raise AssertionError("no refusal")
    assert await p.later("00000000000040008000000000000001") == "00000000-0000-4000-8000-000000000001"

asyncio.run(main())
)py");
}

TEST_F(Methods, ABodyThatBreaksDownRaisesAFaultAndTheNextCallWorks) {
  // The order of the except clauses is the check: a synchronous fault derives from BaseException
  // only, so landing in `except Exception` fails the test. A fault in an asynchronous result is
  // different: it arrives at the await as a TaskFault, which is an Exception, with the original
  // text after a fixed prefix. Both classes are compared by name, as the test module does not
  // export them. The calls after each fault show that no error state is left behind.
  run(R"py(
import asyncio
p = probe
for with_text, text in [(True, "the probe broke"),
                        (False, "a call body failed with a fault that carries no text")]:
    try:
        p.breaks(with_text)
    except Exception as e:
        raise AssertionError("a fault is no Exception: " + repr(e))
    except BaseException as e:
        assert type(e).__name__ == "FaultException" and type(e).__module__ == "_ze_sdk", type(e)
        assert e.args == (text,), e.args
    else:
        raise AssertionError("no fault")
    assert p.take("x", 1) == "p x 1 7 - F"

async def main():
    try:
        await p.breaks_later()
    except Exception as e:
        assert type(e).__name__ == "TaskFault", type(e)
        assert str(e) == "asynchronous call failed: the result broke", str(e)
    else:
        raise AssertionError("no fault")
    assert await p.later("00000000000040008000000000000001") == "00000000-0000-4000-8000-000000000001"

asyncio.run(main())
)py");
}

}  // namespace
}  // namespace ze::binding
