/*
 * Builds the TypeSurface values that describe Python types, and holds the one listener pointer.
 * Every type builder starts from scalar(), which sets only the kind and leaves the other members
 * at their defaults. Composite kinds then move finished parts into args, so a nested type is built
 * from the inside out.
 */
#include "binding/surface.h"

#include "binding/records/record.h"

namespace ze::binding {
namespace {

// Written before the classes are built and read while they are, all under
// the interpreter lock.
SurfaceListener* g_listener = nullptr;

}  // namespace

namespace surface {

TypeSurface scalar(const char* kind) {
  TypeSurface t;
  t.kind = kind;
  return t;
}

TypeSurface text() { return scalar("str"); }

TypeSurface integer(int bits, bool is_signed) {
  TypeSurface t = scalar("int");
  t.bits = bits;
  t.is_signed = is_signed;
  return t;
}

TypeSurface named(const char* kind, const char* name) {
  TypeSurface t = scalar(kind);
  t.name = name;
  return t;
}

TypeSurface wrap(const char* kind, TypeSurface item) {
  TypeSurface t = scalar(kind);
  t.args.push_back(std::move(item));
  return t;
}

// Position alone tells the two apart: args[0] is the key, args[1] the value.
TypeSurface map(TypeSurface key, TypeSurface value) {
  TypeSurface t = scalar("map");
  t.args.push_back(std::move(key));
  t.args.push_back(std::move(value));
  return t;
}

// Defined here because the header sees RecordClass only as a forward declaration.
const char* record_name(const RecordClass& c) { return c.name(); }

}  // namespace surface

SurfaceListener* surface_listener() { return g_listener; }

void set_surface_listener(SurfaceListener* listener) { g_listener = listener; }

}  // namespace ze::binding
