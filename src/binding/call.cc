/*
 * Places the arguments of a Python call into a flat array of slots laid out by a ParameterTable,
 * and words the TypeError when they do not fit. Both matchers work in one order: positional
 * arguments by index, a surplus check, keywords by name, then a search for required slots still
 * null. The first failure ends the match and may leave the slots partly filled. Slots hold
 * borrowed references, good only while the caller's arguments live. A separate step turns a C++
 * exception in flight into a Python one.
 */
#include "binding/call.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace ze::binding {

// Each thread counts its own nesting, so one outside any guard reads 0.
thread_local int CallGuard::depth_ = 0;

void raise_current_fault() noexcept {
  std::string text;
  try {
    // Rethrows the exception the caller is handling, so its type can be told apart here; with none
    // in flight this would terminate the process.
    throw;
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "a call body failed with a fault that carries no text";
  }
  PyErr::fault(std::move(text)).restore();
}

namespace {

std::string full_name(const ParameterTable& t) {
  std::string s = t.owner;
  s += '.';
  s += t.name;
  s += "()";
  return s;
}

PyErr too_many_positional(const ParameterTable& t, std::size_t given) {
  const char* verb = given == 1 ? "was" : "were";
  std::string m = full_name(t);
  // With 2 required of 2 and 3 given: "takes 2 positional arguments but 3 were given"; with 1
  // required of 3 and 4 given: "takes from 1 to 3".
  if (t.required_positional == t.positional.count) {
    m += " takes " + std::to_string(t.positional.count) + " positional arguments but " +
         std::to_string(given) + " " + verb + " given";
  } else {
    m += " takes from " + std::to_string(t.required_positional) + " to " +
         std::to_string(t.positional.count) + " positional arguments but " +
         std::to_string(given) + " " + verb + " given";
  }
  return PyErr::type_error(std::move(m));
}

PyErr unexpected_keyword(const ParameterTable& t, PyObject* keyword) {
  // %U formats the str object itself, so a keyword with no UTF-8 form can still be named.
  PyObject* msg = PyUnicode_FromFormat("%s got an unexpected keyword argument '%U'",
                                       full_name(t).c_str(), keyword);  // new ref
  if (msg == nullptr) return PyErr::fetch();
  return PyErr::with_arg(PyExc_TypeError, msg);
}

PyErr multiple_values(const ParameterTable& t, const char* parameter) {
  return PyErr::type_error(full_name(t) + " got multiple values for argument '" + parameter + "'");
}

PyErr missing(const ParameterTable& t, const std::vector<std::string>& names, const char* kind) {
  std::string m = full_name(t) + " missing " + std::to_string(names.size()) + " required " + kind +
                  (names.size() == 1 ? " argument: " : " arguments: ");
  m += quoted_name_list(names);
  return PyErr::type_error(std::move(m));
}

// The keyword's text, or an empty view when it has none in UTF-8 (such a
// keyword matches nothing and is reported as unexpected).
std::string_view keyword_text(PyObject* keyword) {
  Py_ssize_t size = 0;
  // The view points into UTF-8 text cached in the keyword object, so it must not outlive it.
  const char* s = PyUnicode_Check(keyword) ? PyUnicode_AsUTF8AndSize(keyword, &size) : nullptr;
  if (s == nullptr) {
    // A failed conversion (a lone surrogate, say) leaves a Python error set, which must not linger
    // beside the TypeError raised later.
    PyErr_Clear();
    return {};
  }
  return std::string_view(s, static_cast<std::size_t>(size));
}

// Places one keyword argument; steps 3.1 to 3.3 of the matching.
PyResult<void> place_keyword(const ParameterTable& t, PyObject* keyword, PyObject* value,
                             std::span<PyObject*> slots) {
  std::string_view name = keyword_text(keyword);
  // Tests the pointer, not the length: an empty keyword still has text and goes through the
  // comparison.
  if (name.data() != nullptr) {
    const std::size_t np = t.positional.count;
    for (std::size_t i = 0; i < t.keyword_only.count; ++i) {
      if (name == t.keyword_only.at(i)) {
        // Keyword-only slots follow the positional ones: with 2 positional parameters,
        // keyword-only index 1 is slot 3.
        if (slots[np + i] != nullptr) return fail(multiple_values(t, t.keyword_only.at(i)));
        slots[np + i] = value;
        return {};
      }
    }
    // No table has positional-only parameters, so a positional name is
    // always a legal keyword.
    for (std::size_t i = 0; i < np; ++i) {
      if (name == t.positional.at(i)) {
        // The slot is already filled when the same parameter was also passed by position, as in
        // f(1, a=2).
        if (slots[i] != nullptr) return fail(multiple_values(t, t.positional.at(i)));
        slots[i] = value;
        return {};
      }
    }
  }
  return fail(unexpected_keyword(t, keyword));
}

PyResult<void> check_missing(const ParameterTable& t, std::size_t nargs,
                             std::span<PyObject*> slots) {
  // With enough positional arguments the required slots are filled by index. With fewer, keywords
  // may have filled the rest: 2 required, 1 by position and 1 by name leaves no name to report.
  if (nargs < t.required_positional) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < t.required_positional; ++i)
      if (slots[i] == nullptr) names.emplace_back(t.positional.at(i));
    if (!names.empty()) return fail(missing(t, names, "positional"));
  }
  std::vector<std::string> names;
  for (std::size_t i = 0; i < t.keyword_only.count; ++i)
    if (t.keyword_required != nullptr && t.keyword_required[i] &&
        slots[t.positional.count + i] == nullptr)
      names.emplace_back(t.keyword_only.at(i));
  if (!names.empty()) return fail(missing(t, names, "keyword"));
  return {};
}

}  // namespace

std::string quoted_name_list(std::span<const std::string> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      // Three names give "'a', 'b', and 'c'"; two give "'a' and 'b'" without a comma.
      if (names.size() >= 3) out += ',';
      out += i + 1 == names.size() ? " and " : " ";
    }
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

PyResult<void> match_vector(const ParameterTable& t, PyObject* const* args, Py_ssize_t nargsf,
                            PyObject* kwnames, std::span<PyObject*> slots) {
  // The raw count can carry the vectorcall offset flag, which the macro masks off.
  const auto nargs = static_cast<std::size_t>(PyVectorcall_NARGS(nargsf));
  const std::size_t np = t.positional.count;
  // Bounded by both counts, so surplus arguments never write past the positional slots before the
  // call is refused.
  for (std::size_t i = 0; i < nargs && i < np; ++i) slots[i] = args[i];
  if (nargs > np) return fail(too_many_positional(t, nargs));
  if (kwnames != nullptr) {
    const Py_ssize_t nk = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nk; ++k) {
      // Keyword values follow the positional ones in args: with nargs 2, the first keyword's value
      // is args[2].
      auto r = place_keyword(t, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], slots);  // borrowed
      if (!r) return r;
    }
  }
  return check_missing(t, nargs, slots);
}

PyResult<void> match_tuple(const ParameterTable& t, PyObject* args, PyObject* kwargs,
                           std::span<PyObject*> slots) {
  const auto nargs = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
  const std::size_t np = t.positional.count;
  for (std::size_t i = 0; i < nargs && i < np; ++i) slots[i] = PyTuple_GET_ITEM(args, i);
  if (nargs > np) return fail(too_many_positional(t, nargs));
  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;    // borrowed
    PyObject* value = nullptr;  // borrowed
    // PyDict_Next needs the dict unchanged during the walk; place_keyword only reads the key and
    // stores the value pointer.
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      auto r = place_keyword(t, key, value, slots);
      if (!r) return r;
    }
  }
  return check_missing(t, nargs, slots);
}

}  // namespace ze::binding
