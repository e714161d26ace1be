/*
 * Describes one rpc::UsageSnapshot to Python, with disk and network use as rates per second beside
 * CPU and memory readings. Every field is read directly from the snapshot, without a converter or
 * a computed value, so the rates are exactly what the platform sent.
 */
#include "binding/records/record_types.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

// The _per_sec names set these apart from the running totals in MachineMetrics, such as
// io_read_bytes. The two must not be mixed: a rate is used as it stands, while a total has to be
// compared with an earlier one.
constexpr RecordField kMachineUsageFields[] = {
    from<&rpc::UsageSnapshot::vm_id>("machine_id", "The machine this is about."),
    from<&rpc::UsageSnapshot::cpu_percent>("cpu_percent", "CPU used, normalised to allocated cores."),
    from<&rpc::UsageSnapshot::memory_bytes>("memory_bytes", "Guest memory in use."),
    from<&rpc::UsageSnapshot::memory_limit_bytes>("memory_limit_bytes", "Guest memory allocated."),
    from<&rpc::UsageSnapshot::io_read_bytes_per_sec>("io_read_bytes_per_sec", "Disk read rate."),
    from<&rpc::UsageSnapshot::io_write_bytes_per_sec>("io_write_bytes_per_sec", "Disk write rate."),
    from<&rpc::UsageSnapshot::net_rx_bytes_per_sec>("net_rx_bytes_per_sec", "Inbound network rate."),
    from<&rpc::UsageSnapshot::net_tx_bytes_per_sec>("net_tx_bytes_per_sec", "Outbound network rate."),
    from<&rpc::UsageSnapshot::collected_at>("collected_at", "When the sample was taken (Unix epoch milliseconds)."),
};

constexpr RecordClass kMachineUsageRecord{"A machine's resource usage as a RATE, from the account-wide sample.\n\n"
    "Unlike `MachineMetrics`, the per-second figures are computed by the\n"
    "platform from the two most recent samples; a machine with only one\n"
    "sample reports zero rates with real memory figures rather than being\n"
    "omitted.",
    kMachineUsageFields, record_ops<rpc::UsageSnapshot>(), &kMachineUsageClass};

}  // namespace

template <>
PyObject* build_class<ClassId::MachineUsage>() {
  return record_type<&kMachineUsageRecord>();
}

const RecordClass& RecordTraits<rpc::UsageSnapshot>::record_class() { return kMachineUsageRecord; }

}  // namespace ze::binding
