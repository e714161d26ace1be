// Groups: private networks between one owner's machines, and their members.
//
// Groups and members are named the way people type them (a group by its
// slug, a member by its machine's name); the platform resolves the names,
// the client sends them as given and checks nothing itself.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "support/uuid.h"

namespace ze::core::groups {

// A group as callers see it; the platform's owner and network number are
// not carried.
struct Group {
  uuid::Uuid id;
  std::string slug;        // the name every group call takes
  std::string ula_prefix;  // the group's IPv6 /64, CIDR notation
};

struct Member {
  uuid::Uuid group_id;
  uuid::Uuid machine_id;
  std::string dns_name;  // the member's label inside the group
  std::string address;   // allocated inside the group's prefix, unparsed
};

struct AddedMember {
  Member member;
  // The machine runs without an interface for this group: the overlay
  // attaches at its next start. False when the platform leaves it out.
  bool attaches_on_next_start = false;
};

// Every entry point returns at once; `done` runs on a runtime thread. Each
// runs in an INFO span named after it, carrying the names it was given
// (never the DNS label).

// "group.create"; Conflict when the caller already uses the slug.
void create(const ClientHandle& client, std::string slug, Completion<Group> done);
// "group.delete"; members lose the overlay, the machines are untouched.
void delete_(const ClientHandle& client, std::string slug, Completion<std::monostate> done);
// "group.list": every group the caller owns, in the platform's order.
void list(const ClientHandle& client, Completion<std::vector<Group>> done);
// "group.add_member". Without a DNS label (or with an empty one) the empty
// text is sent, which asks the platform for the machine's name.
void add_member(const ClientHandle& client, std::string group_slug, std::string vm_name,
                std::optional<std::string> dns_name, Completion<AddedMember> done);
// "group.remove_member"; NotFound when the machine is not a member.
void remove_member(const ClientHandle& client, std::string group_slug, std::string vm_name,
                   Completion<std::monostate> done);
// "group.list_members", in the platform's order.
void list_members(const ClientHandle& client, std::string group_slug, Completion<std::vector<Member>> done);

}  // namespace ze::core::groups
