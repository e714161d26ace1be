// Top-level decode of a few representative message shapes from arbitrary
// bytes: nested structs, open and strict enums, lists of texts and
// messages, byte vectors and a recursive tree. Any crash, leak or sanitizer
// report is a bug; every decode must either succeed or return an error.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codec/codec.h"

namespace fuzz {

using namespace ze::codec;

struct Leaf {
  std::string name;
  std::optional<std::uint64_t> size;
  std::vector<Uuid> ids;
};
constexpr auto schema_of(Tag<Leaf>) {
  return message<Leaf>("fuzz::Leaf", field<0>("name", &Leaf::name), field<1>("size", &Leaf::size),
                       defaulted<2>("ids", &Leaf::ids));
}

struct Tree {
  std::string label;
  std::vector<Tree> children;
  ByteVec blob;
};
constexpr auto schema_of(Tag<Tree>) {
  return message<Tree>("fuzz::Tree", field<0>("label", &Tree::label), defaulted<1>("children", &Tree::children),
                       defaulted<2>("blob", &Tree::blob));
}

enum class Kind : std::uint32_t { a = 0, b = 1, c = 5 };
constexpr auto schema_of(Tag<Kind>) {
  return unit_enum<Kind>("fuzz::Kind", kStrict, unit<Kind::a>("A"), unit<Kind::b>("B"), unit<Kind::c>("C"));
}

struct Quiet {};
struct Loud {
  std::vector<std::string> words;
  Kind kind = Kind::a;
};
struct Event : std::variant<Quiet, Loud, Leaf, Unknown> {
  using variant::variant;
};
constexpr auto schema_of(Tag<Event>) {
  return enumeration<Event>("fuzz::Event", kOpen, variant<0, Quiet>("Quiet"),
                            variant<1, Loud>("Loud", defaulted<0>("words", &Loud::words), field<1>("kind", &Loud::kind)),
                            variant<2, Leaf>("Leaf", field<0>("Leaf", &Leaf::name)));
}

struct Envelope {
  std::vector<Event> events;
  std::optional<Leaf> leaf;
  std::optional<Tree> tree;
  RegionSlug region;
  std::optional<bool> flag;
  std::map<std::string, std::string> labels;
};
constexpr auto schema_of(Tag<Envelope>) {
  return message<Envelope>("fuzz::Envelope", defaulted<0>("events", &Envelope::events),
                           field<1>("leaf", &Envelope::leaf), field<2>("tree", &Envelope::tree),
                           field<3>("region", &Envelope::region), field<4>("flag", &Envelope::flag),
                           defaulted<5>("labels", &Envelope::labels));
}

template <class T>
void roundtrip(Bytes input) {
  auto decoded = decode_versioned_unbounded<T>(input);
  if (!decoded) {
    (void)display_error_chain(decoded.error());
    return;
  }
  // Whatever decodes must encode, and decode again to the same bytes.
  auto encoded = encode_to_vec(*decoded);
  if (!encoded) __builtin_trap();
  auto again = decode_versioned_unbounded<T>(*encoded);
  if (!again) __builtin_trap();
  auto reencoded = encode_to_vec(*again);
  if (!reencoded || *reencoded != *encoded) __builtin_trap();
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ze::codec::Bytes input(data, size);
  fuzz::roundtrip<fuzz::Envelope>(input);
  fuzz::roundtrip<fuzz::Tree>(input);
  fuzz::roundtrip<fuzz::Event>(input);
  return 0;
}
