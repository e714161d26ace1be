/*
 * Describes one rpc::Metrics sample to Python. It mixes two kinds of figures: CPU and memory are
 * readings at collected_at, while the disk and network bytes are running totals, so a rate takes
 * two samples and the time between them. No field is computed here; the table only names members
 * and, for some, the integer type to show.
 */
#include "binding/records/record_types.h"

#include <cstdint>

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

// The fields that name std::int64_t are shown as signed 64-bit values and stop at its maximum: a
// count of 2^63 would read as 9223372036854775807, not as a negative number. A new unsigned 64-bit
// counter needs the same argument.
constexpr RecordField kMachineMetricsFields[] = {
    from<&rpc::Metrics::vm_id>("machine_id", "The machine this is about."),
    from<&rpc::Metrics::cpu_percent>("cpu_percent",
                                     "CPU used, normalised to the machine's allocated cores: a fully\n"
                                     "pegged 8-core machine reads 100.0, not 800.0."),
    from<&rpc::Metrics::memory_bytes>("memory_bytes", "Guest memory in use."),
    from<&rpc::Metrics::memory_limit_bytes>("memory_limit_bytes", "Guest memory allocated."),
    from<&rpc::Metrics::memory_percent>("memory_percent", "Memory in use as a percentage of the allocation."),
    from<&rpc::Metrics::io_read_bytes>("io_read_bytes", "Bytes read from disk, cumulative since boot."),
    from<&rpc::Metrics::io_write_bytes>("io_write_bytes", "Bytes written to disk, cumulative since boot."),
    from<&rpc::Metrics::network_rx_bytes, std::int64_t>("network_rx_bytes", "Bytes received, cumulative since boot."),
    from<&rpc::Metrics::network_tx_bytes, std::int64_t>("network_tx_bytes", "Bytes sent, cumulative since boot."),
    from<&rpc::Metrics::uptime_secs, std::int64_t>("uptime_secs", "How long the machine has been up."),
    from<&rpc::Metrics::collected_at>("collected_at", "When the sample was taken (Unix epoch milliseconds)."),
};

constexpr RecordClass kMachineMetricsRecord{"A machine's resource usage, at a moment.", kMachineMetricsFields,
                                    record_ops<rpc::Metrics>(), &kMachineMetricsClass};

}  // namespace

template <>
PyObject* build_class<ClassId::MachineMetrics>() {
  return record_type<&kMachineMetricsRecord>();
}

const RecordClass& RecordTraits<rpc::Metrics>::record_class() { return kMachineMetricsRecord; }

}  // namespace ze::binding
