/*
 * Describes rpc::LocalVmEndpoint to Python as a record of a machine id and its addresses. The
 * values are read without conversion, but two names differ from the struct: vm_uid shows as
 * machine_id and ipv4_vip as ipv4, so a search for the Python name will not find the member.
 */
#include "binding/records/record_types.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

constexpr RecordField kLocalEndpointFields[] = {
    from<&rpc::LocalVmEndpoint::vm_uid>("machine_id", "The machine this address belongs to."),
    from<&rpc::LocalVmEndpoint::ipv6_addr>("ipv6", "The machine's IPv6 address, which is also its identity."),
    from<&rpc::LocalVmEndpoint::ipv4_vip>("ipv4", "Its IPv4 VIP, when one is allocated."),
};

constexpr RecordClass kLocalEndpointRecord{"A machine address reachable directly from the caller's own network.", kLocalEndpointFields,
                                    record_ops<rpc::LocalVmEndpoint>(), &kLocalEndpointClass};

}  // namespace

template <>
PyObject* build_class<ClassId::LocalEndpoint>() {
  return record_type<&kLocalEndpointRecord>();
}

const RecordClass& RecordTraits<rpc::LocalVmEndpoint>::record_class() { return kLocalEndpointRecord; }

}  // namespace ze::binding
