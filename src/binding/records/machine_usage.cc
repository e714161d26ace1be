#include "binding/records/machine_usage.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

constexpr RecordField kMachineUsageFields[] = {
    field<&MachineUsage::machine_id>("machine_id", "The machine this sample is about."),
    field<&MachineUsage::cpu_percent>("cpu_percent", "CPU use, normalised to the allocated cores."),
    field<&MachineUsage::memory_bytes>("memory_bytes", "Memory in use."),
    field<&MachineUsage::memory_limit_bytes>("memory_limit_bytes", "Memory the machine may use."),
    field<&MachineUsage::io_read_bytes_per_sec>("io_read_bytes_per_sec", "Disk reads per second."),
    field<&MachineUsage::io_write_bytes_per_sec>("io_write_bytes_per_sec", "Disk writes per second."),
    field<&MachineUsage::net_rx_bytes_per_sec>("net_rx_bytes_per_sec", "Network bytes received per second."),
    field<&MachineUsage::net_tx_bytes_per_sec>("net_tx_bytes_per_sec", "Network bytes sent per second."),
    field<&MachineUsage::collected_at>("collected_at", "When the sample was taken (Unix epoch milliseconds)."),
};

constexpr RecordClass kMachineUsageRecord{"MachineUsage", "A machine's resource usage as a RATE, from the account-wide sample.", kMachineUsageFields,
                                    record_ops<MachineUsage>(), &kMachineUsageClass};

}  // namespace

ClassDef kMachineUsageClass = record_class_def<&kMachineUsageRecord>();

const RecordClass& RecordTraits<MachineUsage>::record_class() { return kMachineUsageRecord; }

}  // namespace ze::binding
