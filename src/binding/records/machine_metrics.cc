#include "binding/records/machine_metrics.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

constexpr RecordField kMachineMetricsFields[] = {
    field<&MachineMetrics::machine_id>("machine_id", "The machine this is about."),
    field<&MachineMetrics::cpu_percent>("cpu_percent",
                                        "CPU used, normalised to the machine's allocated cores: a fully\n"
                                        "pegged 8-core machine reads 100.0, not 800.0."),
    field<&MachineMetrics::memory_bytes>("memory_bytes", "Guest memory in use."),
    field<&MachineMetrics::memory_limit_bytes>("memory_limit_bytes", "Guest memory allocated."),
    field<&MachineMetrics::memory_percent>("memory_percent", "Memory in use as a percentage of the allocation."),
    field<&MachineMetrics::io_read_bytes>("io_read_bytes", "Bytes read from disk, cumulative since boot."),
    field<&MachineMetrics::io_write_bytes>("io_write_bytes", "Bytes written to disk, cumulative since boot."),
    field<&MachineMetrics::network_rx_bytes>("network_rx_bytes", "Bytes received, cumulative since boot."),
    field<&MachineMetrics::network_tx_bytes>("network_tx_bytes", "Bytes sent, cumulative since boot."),
    field<&MachineMetrics::uptime_secs>("uptime_secs", "How long the machine has been up."),
    field<&MachineMetrics::collected_at>("collected_at", "When the sample was taken (Unix epoch milliseconds)."),
};

constexpr RecordClass kMachineMetricsRecord{"MachineMetrics", "A machine's resource usage, at a moment.", kMachineMetricsFields,
                                    record_ops<MachineMetrics>(), &kMachineMetricsClass};

}  // namespace

ClassDef kMachineMetricsClass = record_class_def<&kMachineMetricsRecord>();

const RecordClass& RecordTraits<MachineMetrics>::record_class() { return kMachineMetricsRecord; }

}  // namespace ze::binding
