// The record engine and the value conversions, run in an embedded
// interpreter over test records that use every value kind. The module's
// own records (Region, Me) are text-only; these tables cover the rest.
//
// Each test runs in its own process (CTest runs them one by one), so every
// test starts a fresh interpreter.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "binding/enums.h"
#include "binding/errors.h"
#include "binding/module_add.h"
#include "binding/records/record.h"
#include "binding/resource.h"
#include "codec/schema.h"
#include "embedded_python.h"

namespace ze::binding {

// A platform struct and its wire enum, as a schema declares them.
enum class WirePhase : std::uint32_t { pending = 0, network_egress = 1, held = 2 };
// Names two of the three enumerators and leaves out held. The schema is open, so an index without
// a variant is still accepted, and the tests read held (2) to see what text it gets.
constexpr auto schema_of(codec::Tag<WirePhase>) {
  using T = WirePhase;
  return codec::unit_enum<T>("test::WirePhase", codec::kOpen, codec::unit<T::pending>("Pending"),
                             codec::unit<T::network_egress>("NetworkEgress"));
}

struct WirePart {
  codec::Uuid id{};
};

struct Wire {
  codec::Uuid id{};
  std::optional<codec::Uuid> parent;
  WirePhase phase = WirePhase::pending;
  std::vector<WirePhase> history;
  std::uint32_t size = 0;
  std::optional<std::uint64_t> bytes;
  std::vector<WirePart> parts;
  std::string label;
};

struct Inner {
  std::string key;
  std::string value;
};

struct Sample {
  std::string text;
  std::int64_t count = 0;
  std::int32_t code = 0;
  std::uint32_t id32 = 0;
  double ratio = 0;
  bool flag = false;
  Bytes data;
  MachineStatus status = MachineStatus::running;
  Inner inner;
  std::vector<std::string> tags;
  std::vector<std::int64_t> amounts;
  std::vector<Inner> entries;
  std::optional<std::string> note;
  std::optional<std::int64_t> maybe;
  std::optional<double> maybe_ratio;
  std::optional<bool> maybe_flag;
  std::optional<std::int32_t> maybe_code;
  std::optional<Inner> extra;
};

// An optional field before a required one; a credential.
struct Gap {
  std::optional<std::string> first;
  std::string secret;
};

// Every field optional: keyword-only construction.
struct Opts {
  std::optional<std::string> name;
  std::optional<StrMap> env;
  std::optional<std::vector<std::string>> groups;
  std::optional<bool> ipv4;
};

// An explicit specialization has to be declared before anything uses it. The tables below convert
// Inner and lists of Inner, so the declaration stands here, while the body waits until kInner
// exists.
template <>
struct RecordTraits<Inner> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<WirePart> {
  static const RecordClass& record_class();
};

// Each RecordClass holds the address of its ClassDef, and each ClassDef names a function made from
// the RecordClass. Declaring the ClassDefs first breaks that circle: the address of an extern
// object is a constant expression even before its definition.
extern ClassDef kInnerClass;
extern ClassDef kSampleClass;
extern ClassDef kGapClass;
extern ClassDef kOptsClass;
extern ClassDef kWirePartClass;
extern ClassDef kWireClass;

namespace {

constexpr RecordField kInnerFields[] = {
    field<&Inner::key>("key", "The key."),
    field<&Inner::value>("value", "The value."),
};
constexpr RecordClass kInner{"A pair.", kInnerFields, record_ops<Inner>(), &kInnerClass};

// The signature, iteration and repr follow this order: list(s) starts with text, count, code.
// Moving an entry changes positional calls from Python, and adding one breaks the len(s) == 18
// check.
constexpr RecordField kSampleFields[] = {
    field<&Sample::text>("text", "Text."),
    field<&Sample::count>("count", "A signed 64-bit count."),
    field<&Sample::code>("code", "A signed 32-bit code."),
    field<&Sample::id32>("id32", "An unsigned 32-bit id."),
    field<&Sample::ratio>("ratio", "A float."),
    field<&Sample::flag>("flag", "A boolean."),
    field<&Sample::data>("data", "Bytes."),
    field<&Sample::status>("status", "An enum."),
    field<&Sample::inner>("inner", "A nested record."),
    field<&Sample::tags>("tags", "A list of text."),
    field<&Sample::amounts>("amounts", "A list of integers."),
    field<&Sample::entries>("entries", "A list of records."),
    field<&Sample::note>("note", "Optional text."),
    field<&Sample::maybe>("maybe", "Optional integer."),
    field<&Sample::maybe_ratio>("maybe_ratio", "Optional float."),
    field<&Sample::maybe_flag>("maybe_flag", "Optional boolean."),
    field<&Sample::maybe_code>("maybe_code", "Optional 32-bit integer."),
    field<&Sample::extra>("extra", "Optional nested record."),
};
constexpr RecordClass kSample{"Every kind.", kSampleFields, record_ops<Sample>(),
                              &kSampleClass};

// The credential flag changes only the text form, where secret prints as ***. Attribute,
// subscript, to_dict(), items() and values() still give the real value.
constexpr RecordField kGapFields[] = {
    field<&Gap::first>("first", "Optional, but before a required field."),
    field<&Gap::secret>("secret", "A credential.", FieldFlags::credential),
};
constexpr RecordClass kGap{"A gap.", kGapFields, record_ops<Gap>(), &kGapClass};

constexpr RecordField kOptsFields[] = {
    field<&Opts::name>("name", "Name."),
    field<&Opts::env>("env", "Environment."),
    field<&Opts::groups>("groups", "Groups."),
    field<&Opts::ipv4>("ipv4", "IPv4."),
};
constexpr RecordClass kOpts{"Options.", kOptsFields, record_ops<Opts>(), &kOptsClass};

std::string shouted(const std::string& label) { return label + "!"; }
// Cast because size() is unsigned while the Python field is signed. A record built in Python never
// comes through here; its part_count is just the argument passed.
std::int64_t part_count(const Wire& w) { return static_cast<std::int64_t>(w.parts.size()); }

constexpr RecordField kWirePartFields[] = {
    from<&WirePart::id>("id", "An id."),
};
constexpr RecordClass kWirePart{"A part.", kWirePartFields, record_ops<WirePart>(), &kWirePartClass};

// Four kinds of entry: a member converted by its own type, one re-typed to a named Python-side
// type, one passed through a function, and one computed from the whole struct. The computed entry
// is last and required, which makes the optional parent and bytes before it required arguments
// too.
constexpr RecordField kWireFields[] = {
    from<&Wire::id>("id", "An id, as text."),
    from<&Wire::parent>("parent", "An optional id."),
    from<&Wire::phase>("phase", "A wire enum, as its variant's text."),
    from<&Wire::history>("history", "A list of wire enums."),
    from<&Wire::size, std::int64_t>("size", "Re-typed."),
    from<&Wire::bytes, std::optional<std::int64_t>>("bytes", "Clamped."),
    from<&Wire::parts>("parts", "Nested platform records."),
    from<&Wire::label, &shouted>("label", "Converted.", FieldFlags::credential),
    computed<&part_count>("part_count", "From the whole struct."),
};
constexpr RecordClass kWire{"A platform struct.", kWireFields, record_ops<Wire>(), &kWireClass};

}  // namespace

ClassDef kInnerClass{"Inner", &record_type<&kInner>};
ClassDef kSampleClass{"Sample", &record_type<&kSample>};
ClassDef kGapClass{"Gap", &record_type<&kGap>};
ClassDef kOptsClass{"Opts", &record_type<&kOpts>};
ClassDef kWirePartClass{"WirePart", &record_type<&kWirePart>};
ClassDef kWireClass{"Wire", &record_type<&kWire>};
const RecordClass& RecordTraits<Inner>::record_class() { return kInner; }
const RecordClass& RecordTraits<WirePart>::record_class() { return kWirePart; }

namespace {

constexpr const char* kDroppedWarning = "unclosed Thing: call close() or use 'async with'";

// Test hook: drops an unclosed resource value (arg None) or a closed one.
PyObject* drop_resource(PyObject*, PyObject* closed) {
  // The value lives in this stack frame, so its destructor, and with it the warning, runs at
  // return, while the interpreter lock is still held.
  ResourceValue<int> value(std::make_shared<int>(1), kDroppedWarning);
  // Takes the two steps of a finished close by hand: claim, then released only if the claim
  // succeeded. The comparison is by identity, so True closes it and None leaves it open.
  if (closed == Py_True && value.close_state()->claim()) value.close_state()->released();
  Py_RETURN_NONE;
}

// Test hook: drops an unclosed resource value on a thread that does not
// hold the interpreter lock.
PyObject* drop_resource_elsewhere(PyObject*, PyObject*) {
  auto value = std::make_unique<ResourceValue<int>>(std::make_shared<int>(1), kDroppedWarning);
  // The lock has to be let go before join(). The other thread needs it to issue a Python warning,
  // and if this thread kept it while waiting, neither could go on.
  Py_BEGIN_ALLOW_THREADS
  std::thread([&] { value.reset(); }).join();
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

// Test hook: a Wire record read from a platform struct.
PyObject* platform_wire(PyObject*, PyObject*) {
  Wire w;
  w.id = codec::Uuid{0x01, 0x90, 0xa1, 0xb2, 0xc3, 0xd4, 0x7e, 0x5f, 0x8a, 0x9b, 0x0c, 0x1d, 0x2e, 0x3f, 0x4a, 0x5b};
  w.phase = WirePhase::network_egress;
  // held has no variant in the schema, so this list reads as ["pending", ""].
  w.history = {WirePhase::pending, WirePhase::held};
  w.size = 4294967295u;
  // One more than the largest signed 64-bit integer, so the smallest value that has to be clamped;
  // it reads as 2^63 - 1.
  w.bytes = std::uint64_t{1} << 63;
  w.parts = {WirePart{}, WirePart{}};
  w.label = "l";
  // w dies when this function returns and the script reads the record afterwards, so the record
  // must hold its own values and not point into w.
  return enter([&] { return record_into_py(kWire, &w); });
}

// Function objects keep a pointer to their PyMethodDef, so the table needs static storage. The
// all-null entry ends it.
PyMethodDef kDropHooks[] = {
    {"platform_wire", platform_wire, METH_NOARGS, nullptr},
    {"drop_resource", drop_resource, METH_O, nullptr},
    {"drop_resource_elsewhere", drop_resource_elsewhere, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Helpers every test script can use.
constexpr const char* kPrelude = R"py(
def sample(**over):
    args = dict(text="t", count=-9223372036854775808, code=-1, id32=4294967295, ratio=float("nan"),
                flag=True, data=b"\xff\x00", status=MachineStatus.STOPPED, inner=Inner("k", "v"),
                tags=("a", "b"), amounts=[1, 2], entries=[Inner("a", "1"), Inner("b", "2")])
    args.update(over)
    return Sample(**args)

def raises(exc, text, fn, *a, **kw):
    try:
        fn(*a, **kw)
    except exc as e:
        assert type(e) is exc, (type(e), e)
        assert str(e) == text, str(e)
    else:
        raise AssertionError("no " + exc.__name__)
)py";

// Builds one module for the suite. Each test is then a Python script whose asserts do the
// checking.
class RecordEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Zero leaves Python's signal handlers uninstalled, so the test process keeps its own.
    Py_InitializeEx(0);
    module_ = PyModule_New("engine_test");
    ASSERT_NE(module_, nullptr);
    ASSERT_TRUE(register_enums(module_));
    for (ClassDef* def : {&kInnerClass, &kSampleClass, &kGapClass, &kOptsClass, &kWirePartClass, &kWireClass}) {
      auto type = init_type_object(*def);
      ASSERT_TRUE(type);
      ASSERT_TRUE(module_add(module_, def->name, Py_NewRef(reinterpret_cast<PyObject*>(*type))));
    }
    ASSERT_EQ(PyModule_AddFunctions(module_, kDropHooks), 0);
    // Comes last, when classes and hooks are all in place: the star import in run copies the names
    // that exist at that moment.
    test::install_module("engine_test", module_);
  }

  // Runs `code` with everything of the test module in scope; a Python
  // exception fails the test with its traceback.
  static void run(const char* code) {
    std::string script = "from engine_test import *\nimport engine_test as m\n";
    script += kPrelude;
    script += code;
    test::run_python(script);
  }

  static inline PyObject* module_ = nullptr;
};


// Uses range ends such as -2^63 for count and 2^32 - 1 for id32. Lists and nested records are new
// objects on every read, while an enum member is the same one each time. NaN needs isnan because
// it does not equal itself. Inputs are looser than outputs: a tuple comes back as a list, 5 as
// 5.0, True as 1.
TEST_F(RecordEngine, EveryKindReadsBack) {
  run(R"py(
import math
s = sample()
assert s.text == "t" and s.count == -9223372036854775808
assert s.code == -1 and s.id32 == 4294967295
assert math.isnan(s.ratio) and s.flag is True
assert s.data == b"\xff\x00" and type(s.data) is bytes
assert s.status is MachineStatus.STOPPED and s.status is s.status
assert type(s.inner) is Inner and s.inner.to_dict() == {"key": "k", "value": "v"}
assert s.inner is not s.inner  # every read is a new record holding a copy
assert s.tags == ["a", "b"] and s.tags is not s.tags
assert s.amounts == [1, 2]
assert [i.key for i in s.entries] == ["a", "b"] and s.entries[0] is not s.entries[0]
for name in ("note", "maybe", "maybe_ratio", "maybe_flag", "maybe_code", "extra"):
    assert getattr(s, name) is None, name
t = sample(note="n", maybe=3, maybe_ratio=5, maybe_flag=False, maybe_code=-7, extra=Inner("x", "y"))
assert (t.note, t.maybe, t.maybe_ratio, t.maybe_flag, t.maybe_code) == ("n", 3, 5.0, False, -7)
assert type(t.maybe_ratio) is float and t.extra.key == "x"
assert sample(status="running").status is MachineStatus.RUNNING
assert sample(data=bytearray(b"hi")).data == b"hi" and sample(data=[104, 105]).data == b"hi"
assert sample(ratio=5).ratio == 5.0 and sample(count=True).count == 1
assert len(s) == 18 and list(s)[:3] == ["text", "count", "code"]
)py");
}

// Nested records and list items print in their own form, and floats as Python prints them, so 1e16
// shows as 1e+16. Only the start of the Sample text is compared, up to note. Gap then shows that
// str and repr mask the secret while reading it still works.
TEST_F(RecordEngine, TextFormShowsEachFieldInPythonsFormAndMasksCredentials) {
  run(R"py(
s = sample(ratio=1e16, tags=[])
r = repr(s)
assert r.startswith("Sample(text='t', count=-9223372036854775808, code=-1, id32=4294967295, ratio=1e+16, flag=True, data=b'\\xff\\x00', status=<MachineStatus.STOPPED: 'stopped'>, inner=Inner(key='k', value='v'), tags=[], amounts=[1, 2], entries=[Inner(key='a', value='1'), Inner(key='b', value='2')], note=None"), r
g = Gap(None, "hunter2")
assert repr(g) == str(g) == "Gap(first=None, secret=***)"
assert g.secret == "hunter2" and g["secret"] == "hunter2" and g.to_dict()["secret"] == "hunter2"
assert ("secret", "hunter2") in g.items() and "hunter2" in g.values()
)py");
}

// raises() compares the exact type and the whole message, so a change of wording fails here. The
// enum's ValueError goes without the argument name, as overflows do. The 32-bit limits are crossed
// by one: 2^31 is too large, -2^31 - 1 too small. A str is refused where a list is wanted,
// although Python could iterate it, so "ab" does not turn into ["a", "b"].
TEST_F(RecordEngine, ConversionErrorsCarryTheParameterOnlyForTypeErrors) {
  run(R"py(
raises(OverflowError, "number too large to fit in target type", sample, code=2**31)
raises(OverflowError, "number too small to fit in target type", sample, code=-2**31 - 1)
raises(OverflowError, "number too small to fit in target type", sample, id32=-1)
raises(OverflowError, "number too large to fit in target type", sample, data=[256])
raises(TypeError, "argument 'count': 'float' object cannot be interpreted as an integer", sample, count=5.0)
raises(TypeError, "argument 'ratio': must be real number, not str", sample, ratio="x")
raises(TypeError, "argument 'flag': 'int' object is not an instance of 'bool'", sample, flag=1)
raises(TypeError, "argument 'flag': 'None' is not an instance of 'bool'", sample, flag=None)
raises(ValueError, "`RUNNING` is not a MachineStatus; expected one of running, stopped, failed", sample, status="RUNNING")
raises(TypeError, "argument 'status': 'int' object is not an instance of 'str'", sample, status=5)
raises(TypeError, "argument 'inner': 'None' is not an instance of 'Inner'", sample, inner=None)
raises(TypeError, "argument 'inner': 'dict' object is not an instance of 'Inner'", sample, inner={})
raises(TypeError, "argument 'tags': Can't extract `str` to `Vec`", sample, tags="ab")
raises(TypeError, "argument 'data': Can't extract `str` to `Vec`", sample, data="hi")
raises(TypeError, "argument 'tags': 'int' object is not an instance of 'str'", sample, tags=[5])
raises(TypeError, "argument 'tags': 'set' object is not an instance of 'Sequence'", sample, tags={"a"})
raises(TypeError, "argument 'entries': 'Gap' object is not an instance of 'Inner'", sample, entries=[Gap(None, "s")])
try:
    sample(count=2**63)
except OverflowError as e:
    assert not str(e).startswith("argument")
else:
    raise AssertionError("no overflow")
)py");
}

// inner goes in three times, once as the field and twice in entries, so a single kept reference
// would raise its count above the two expected. tags is changed after construction to show that
// the record does not see it.
TEST_F(RecordEngine, ArgumentsAreCopiedNotKept) {
  run(R"py(
inner = Inner("k", "v")
tags = ["a"]
s = sample(inner=inner, tags=tags, entries=[inner, inner])
tags.append("b")
assert s.tags == ["a"] and s.inner is not inner and len(s.entries) == 2
import sys
assert sys.getrefcount(inner) == 2  # only our name and the call's argument
)py");
}

// The classes are made on the spot with numpy's module name, so numpy itself need not be
// installed. Name and module both decide: bool_ from elsewhere is refused. __bool__ must then
// exist and return a real bool; a returned 1 is refused with an error that names int.
TEST_F(RecordEngine, NumpyStyleBooleansCountByTheirTruthValue) {
  run(R"py(
bool_ = type("bool_", (), {"__bool__": lambda self: True, "__module__": "numpy"})
assert sample(flag=bool_()).flag is True
odd = type("bool_", (), {"__bool__": lambda self: 1, "__module__": "numpy"})
raises(TypeError, "argument 'flag': 'int' object is not an instance of 'bool'", sample, flag=odd())
bare = type("bool", (), {"__module__": "numpy"})
raises(TypeError, "argument 'flag': object of type 'bool' does not define a '__bool__' conversion", sample, flag=bare())
other = type("bool_", (), {"__bool__": lambda self: True, "__module__": "elsewhere"})
raises(TypeError, "argument 'flag': 'bool_' object is not an instance of 'bool'", sample, flag=other())
)py");
}

// Covers how the signature follows from the table. An optional field before a required one loses
// its default, a table of optional fields only becomes keyword-only, and trailing optional fields,
// as in Sample, default to None. A dict subclass is accepted for env but reads back as a plain
// dict; a list of pairs is refused.
TEST_F(RecordEngine, RequiredOptionalFieldsAndKeywordOnlyRecords) {
  run(R"py(
assert Gap.__text_signature__ == "(first, secret)"
raises(TypeError, "Gap.__new__() missing 1 required positional argument: 'first'", Gap, secret="s")
assert Gap(None, "s").first is None
assert Opts.__text_signature__ == "(*, name=None, env=None, groups=None, ipv4=None)"
raises(TypeError, "Opts.__new__() takes 0 positional arguments but 1 was given", Opts, "x")
o = Opts()
assert o.to_dict() == {"name": None, "env": None, "groups": None, "ipv4": None}
class Env(dict):
    pass
o = Opts(name="n", env=Env(A="1", B="2"), groups=("g",), ipv4=False)
assert o.env == {"A": "1", "B": "2"} and type(o.env) is dict and o.env is not o.env
assert o.groups == ["g"] and o.ipv4 is False
raises(TypeError, "argument 'env': 'list' object is not an instance of 'dict'", Opts, env=[("A", "1")])
raises(TypeError, "argument 'env': 'int' object is not an instance of 'str'", Opts, env={"A": 1})
raises(TypeError, "Opts.__new__() got an unexpected keyword argument 'nme'", Opts, nme="x")
assert Sample.__text_signature__.endswith("entries, note=None, maybe=None, maybe_ratio=None, maybe_flag=None, maybe_code=None, extra=None)")
)py");
}

// Follows platform_wire's values through kWireFields: NetworkEgress becomes network_egress, "l"
// becomes "l!" through shouted, and part_count counts the two parts. No parameter has a default,
// since the required part_count ends the list.
TEST_F(RecordEngine, PlatformStructsReadAsTheirPythonShape) {
  run(R"py(
w = m.platform_wire()
assert w.id == "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b" and w.parent is None
# Variant names in snake case; an index the open enum does not declare is empty.
assert w.phase == "network_egress" and w.history == ["pending", ""]
assert w.size == 4294967295 and w.bytes == 2**63 - 1
assert [p.id for p in w.parts] == ["00000000-0000-0000-0000-000000000000"] * 2
assert type(w.parts[0]) is WirePart and w.parts[0] is not w.parts[0]
assert w.label == "l!" and w.part_count == 2
assert repr(w).endswith("size=4294967295, bytes=9223372036854775807, parts=[WirePart(id='00000000-0000-0000-0000-000000000000'), WirePart(id='00000000-0000-0000-0000-000000000000')], label=***, part_count=2)"), repr(w)
assert Wire.__text_signature__ == "(id, parent, phase, history, size, bytes, parts, label, part_count)"
)py");
}

// The conversions from platform types do not run on a caller's values: "PENDING" keeps its case,
// label stays "l", -1 fits because size is signed on this side, and part_count is 7 beside a
// single part. Python types are still checked. Lists are copied both ways, so appending to parts
// or to what w.history returned leaves the record as it was.
TEST_F(RecordEngine, CallersBuildPlatformRecordsWithAnyText) {
  run(R"py(
parts = [WirePart("not an id")]
history = ("Pending", "anything")
w = Wire("u", None, "PENDING", history, -1, None, parts, "l", 7)
assert (w.id, w.phase, w.history, w.size, w.label, w.part_count) == ("u", "PENDING", ["Pending", "anything"], -1, "l", 7)
assert w.parts[0].id == "not an id" and w.parts[0] is not parts[0] and w.parts[0] is not w.parts[0]
w.history.append("x")
parts.append(WirePart("p"))
assert w.history == ["Pending", "anything"] and len(w.parts) == 1
import sys
assert sys.getrefcount(parts[0]) == 2  # only the list and the call's argument
assert w.to_dict()["parts"][0].to_dict() == {"id": "not an id"}
assert repr(w) == "Wire(id='u', parent=None, phase='PENDING', history=['Pending', 'anything'], size=-1, bytes=None, parts=[WirePart(id='not an id')], label=***, part_count=7)"
raises(TypeError, "argument 'id': 'int' object is not an instance of 'str'", Wire, 1, None, "p", [], 0, None, [], "l", 0)
raises(TypeError, "argument 'parts': 'Inner' object is not an instance of 'WirePart'", Wire, "u", None, "p", [], 0, None, [Inner("k", "v")], "l", 0)
raises(TypeError, "argument 'history': Can't extract `str` to `Vec`", Wire, "u", None, "p", "ab", 0, None, [], "l", 0)
)py");
}

// Three drops give two warnings: the open value and the one released on another thread warn, the
// closed one stays silent. The always filter matters because Python's default filters ignore
// ResourceWarning. In the second half the filter raises instead, and since a destructor has no
// caller to raise to, the error has to disappear.
TEST_F(RecordEngine, UnclosedResourcesWarnOnce) {
  run(R"py(
import gc, warnings
with warnings.catch_warnings(record=True) as seen:
    warnings.simplefilter("always")
    m.drop_resource(None)
    m.drop_resource(True)
    m.drop_resource_elsewhere()
assert [str(w.message) for w in seen] == ["unclosed Thing: call close() or use 'async with'"] * 2, seen
assert all(w.category is ResourceWarning for w in seen)

# A warning the filters turn into an error is discarded: nothing escapes
# the release and nothing reaches the unraisable hook.
import sys
hooked = []
sys.unraisablehook = hooked.append
with warnings.catch_warnings():
    warnings.simplefilter("error")
    m.drop_resource(None)
assert hooked == []
)py");
}

}  // namespace
}  // namespace ze::binding
