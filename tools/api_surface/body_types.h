// The Python types that a method's C++ signature does not say: bodies that
// make their own Python object, and arguments read as a bare object.
#pragma once

#include <vector>

#include "binding/surface.h"

namespace ze::api_surface {

struct BodyType {
  const char* owner;   // the class
  const char* method;  // "__new__" for a constructor
  const char* param;   // a parameter's name; nullptr for the result
  binding::TypeSurface type;
  bool is_async = false;  // a result: whether the call returns an awaitable of `type`
};

// Every row of the table. The generator requires a row for each gap and a
// gap for each row, so a renamed method or a newly typed body shows here.
const std::vector<BodyType>& body_types();

}  // namespace ze::api_surface
