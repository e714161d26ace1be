#include "binding/records/local_endpoint.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

constexpr RecordField kLocalEndpointFields[] = {
    field<&LocalEndpoint::machine_id>("machine_id", "The machine this address belongs to."),
    field<&LocalEndpoint::ipv6>("ipv6", "The machine's IPv6 address, which is also its identity."),
    field<&LocalEndpoint::ipv4>("ipv4", "Its IPv4 VIP, when one is allocated."),
};

constexpr RecordClass kLocalEndpointRecord{"LocalEndpoint", "A machine address reachable directly from the caller's own network.", kLocalEndpointFields,
                                    record_ops<LocalEndpoint>(), &kLocalEndpointClass};

}  // namespace

ClassDef kLocalEndpointClass = record_class_def<&kLocalEndpointRecord>();

const RecordClass& RecordTraits<LocalEndpoint>::record_class() { return kLocalEndpointRecord; }

}  // namespace ze::binding
