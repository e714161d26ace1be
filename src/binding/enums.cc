/*
 * Builds the string enum classes at import from static tables of wire texts, and converts between
 * a member's position and its Python object. register_enums has to run first, since it fills the
 * g_classes cells that enum_member reads; parse_enum and enum_class_name need only the tables. An
 * EnumId indexes both kEnums and g_classes, and a position indexes a row's values, so the tables
 * must keep the order of the enums in the header.
 */
#include "binding/enums.h"

#include <cstring>
#include <string>
#include <string_view>

#include "binding/module_add.h"
#include "binding/values.h"

namespace ze::binding {
namespace {

// One enum class to be created. count must equal the length of values, because the loops and the
// range check below rely on it.
struct EnumTable {
  const char* name;
  const char* const* values;  // wire texts; member names are these upper-cased
  int count;
  const char* doc;
};

// The index of a text is the position that records store: "failed" sits at 2 because
// MachineStatus::failed is 2. Reordering these texts without the same change to the enum would
// make stored values read back as another member.
constexpr const char* kMachineStatusValues[] = {"running", "stopped", "failed"};
constexpr const char* kLogStreamValues[] = {"workload", "kernel", "diagnostic", "platform"};
constexpr const char* kSnapshotStatusValues[] = {"capturing", "ready", "failed"};
constexpr const char* kSnapshotWaitValues[] = {"ready", "failed", "gone", "timed_out"};
constexpr const char* kReadinessStateValues[] = {"not_requested", "ready", "not_ready"};

// Rows stand in EnumId order, since lookups index by the id's number: EnumId::snapshot_wait is 3
// and picks the fourth row.
constexpr EnumTable kEnums[kEnumCount] = {
    {"MachineStatus", kMachineStatusValues, 3,
     "What a machine's lifecycle is doing.\n"
     "\n"
     "Three states and no fourth. There is no \"starting\": a machine that is\n"
     "coming up already reports `Running` and answers when it answers, which\n"
     "is what `CreateMachineOptions.ready_wait_ms` decides."},
    {"LogStream", kLogStreamValues, 4,
     "Which capture a log line came from.\n"
     "\n"
     "The four captures are separate files on the host and are never merged\n"
     "server-side: one read returns one of them, in its native order. A\n"
     "caller who wants a combined view reads each stream and merges them."},
    {"SnapshotStatus", kSnapshotStatusValues, 3,
     "How far along a snapshot's capture is.\n"
     "\n"
     "Capture is two-phase, so a snapshot exists before its bytes do: only a\n"
     "`SnapshotStatus.READY` snapshot can be restored."},
    {"SnapshotWait", kSnapshotWaitValues, 4,
     "How a wait for a snapshot's capture ended.\n"
     "\n"
     "Wider than `SnapshotStatus` because waiting has two outcomes that\n"
     "are not capture states: the snapshot can vanish, and the caller's\n"
     "budget can run out while the capture is still going."},
    {"ReadinessState", kReadinessStateValues, 3,
     "How a create's readiness wait ended.\n"
     "\n"
     "Three outcomes and no catch-all, because \"nobody waited\" and \"we\n"
     "waited and the guest is not up\" are different answers that a\n"
     "`ready: bool` renders identically -- and the one reading `false` on a\n"
     "create that never waited is exactly the one a caller acts on wrongly."},
};

// Process-wide cells: the classes of the first import, never cleared, so a
// re-import reuses them and lookups keep returning the same members.
PyObject* g_classes[kEnumCount] = {};

// Changes ASCII letters only, whatever the locale, so "timed_out" becomes "TIMED_OUT" and the
// underscore stays.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Makes the Python call StrEnum("LogStream", [("WORKLOAD", "workload"), ...], module="_ze_sdk",
// qualname="LogStream") for the row, and returns a new reference.
PyResult<PyObject*> make_enum_class(const EnumTable& t) {
  Ref enum_module(PyImport_ImportModule("enum"));
  if (!enum_module) return fail(PyErr::fetch());
  Ref str_enum(PyObject_GetAttrString(enum_module.get(), "StrEnum"));
  if (!str_enum) return fail(PyErr::fetch());

  Ref members(PyList_New(t.count));
  if (!members) return fail(PyErr::fetch());
  for (int i = 0; i < t.count; ++i) {
    std::string name = upper(t.values[i]);
    PyObject* pair = Py_BuildValue("(ss)", name.c_str(), t.values[i]);  // new ref
    if (pair == nullptr) return fail(PyErr::fetch());
    // A list from PyList_New starts with null slots, so nothing is overwritten here, and dropping
    // it half filled after a failure is allowed.
    PyList_SET_ITEM(members.get(), i, pair);  // steals
  }
  Ref kwargs(PyDict_New());
  if (!kwargs) return fail(PyErr::fetch());
  // Pickle finds a class through its module and qualname. Left out, the enum library would have to
  // guess the module from the calling frame.
  for (auto [key, value] : {std::pair{"module", "_ze_sdk"}, std::pair{"qualname", t.name}}) {
    PyObject* v = PyUnicode_FromString(value);  // new ref
    if (v == nullptr) return fail(PyErr::fetch());
    if (auto r = dict_set_field(kwargs.get(), key, v); !r) return fail(std::move(r).error());
  }
  Ref args(Py_BuildValue("(sO)", t.name, members.get()));
  if (!args) return fail(PyErr::fetch());
  Ref cls(PyObject_Call(str_enum.get(), args.get(), kwargs.get()));
  if (!cls) return fail(PyErr::fetch());
  // The functional form of an enum takes no docstring, so it is set once the class exists.
  Ref doc(PyUnicode_FromString(t.doc));
  if (!doc || PyObject_SetAttrString(cls.get(), "__doc__", doc.get()) < 0)
    return fail(PyErr::fetch());
  return cls.release();
}

}  // namespace

PyResult<void> register_enums(PyObject* module) {
  for (int i = 0; i < kEnumCount; ++i) {
    if (g_classes[i] == nullptr) {
      auto cls = make_enum_class(kEnums[i]);
      if (!cls) return fail(std::move(cls).error());
      // Creating the class runs Python code that can let another thread in, so the cell is tested
      // a second time before it is filled.
      if (g_classes[i] == nullptr) {
        g_classes[i] = *cls;
      } else {
        Py_DECREF(*cls);  // another thread's first import won
      }
    }
    // A failure returns at once, but the cells filled so far stay, and the next import reuses
    // them.
    if (auto r = module_add(module, kEnums[i].name, Py_NewRef(g_classes[i])); !r) return r;
  }
  return {};
}

const char* enum_class_name(EnumId id) { return kEnums[static_cast<int>(id)].name; }

PyResult<PyObject*> enum_member(EnumId id, int position) {
  const EnumTable& t = kEnums[static_cast<int>(id)];
  PyObject* cls = g_classes[static_cast<int>(id)];
  if (cls == nullptr) {
    return fail(PyErr::runtime_error(std::string("the ") + t.name +
                                     " class is not registered; this is only reachable if the "
                                     "extension module's initializer did not run"));
  }
  // An index outside the table would read past the values array, so it stops the call with a
  // thrown Fault, not a returned Python error.
  if (position < 0 || position >= t.count) {
    throw Fault(std::string("no ") + t.name + " member at position " + std::to_string(position));
  }
  // Calling an enum class with a value looks up the existing member: position 1 of LogStream calls
  // LogStream("kernel") and yields LogStream.KERNEL.
  return checked(PyObject_CallFunction(cls, "s", t.values[position]));
}

// Searches the static texts, so it works without a registered class. LogStream.KERNEL is itself a
// str with the text "kernel" and gives 1, while "Kernel" differs in case and gets the ValueError
// listing the four texts.
PyResult<int> parse_enum(EnumId id, PyObject* arg) {
  const EnumTable& t = kEnums[static_cast<int>(id)];
  auto text = str_view(arg);
  if (!text) return fail(std::move(text).error());
  for (int i = 0; i < t.count; ++i)
    if (*text == t.values[i]) return i;
  std::string m = "`";
  m.append(*text);
  m += "` is not a ";
  m += t.name;
  m += "; expected one of ";
  for (int i = 0; i < t.count; ++i) {
    if (i > 0) m += ", ";
    m += t.values[i];
  }
  return fail(PyErr::value_error(std::move(m)));
}

}  // namespace ze::binding
