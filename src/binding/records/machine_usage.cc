#include "binding/records/machine_usage.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

constexpr RecordField kMachineUsageFields[] = {
    field<&MachineUsage::machine_id>("machine_id", "The machine this is about."),
    field<&MachineUsage::cpu_percent>("cpu_percent", "CPU used, normalised to allocated cores."),
    field<&MachineUsage::memory_bytes>("memory_bytes", "Guest memory in use."),
    field<&MachineUsage::memory_limit_bytes>("memory_limit_bytes", "Guest memory allocated."),
    field<&MachineUsage::io_read_bytes_per_sec>("io_read_bytes_per_sec", "Disk read rate."),
    field<&MachineUsage::io_write_bytes_per_sec>("io_write_bytes_per_sec", "Disk write rate."),
    field<&MachineUsage::net_rx_bytes_per_sec>("net_rx_bytes_per_sec", "Inbound network rate."),
    field<&MachineUsage::net_tx_bytes_per_sec>("net_tx_bytes_per_sec", "Outbound network rate."),
    field<&MachineUsage::collected_at>("collected_at", "When the sample was taken (Unix epoch milliseconds)."),
};

constexpr RecordClass kMachineUsageRecord{
    "MachineUsage",
    "A machine's resource usage as a RATE, from the account-wide sample.\n\n"
    "Unlike `MachineMetrics`, the per-second figures are computed by the\n"
    "platform from the two most recent samples; a machine with only one\n"
    "sample reports zero rates with real memory figures rather than being\n"
    "omitted.",
    kMachineUsageFields, record_ops<MachineUsage>(), &kMachineUsageClass};

}  // namespace

ClassDef kMachineUsageClass = record_class_def<&kMachineUsageRecord>();

const RecordClass& RecordTraits<MachineUsage>::record_class() { return kMachineUsageRecord; }

}  // namespace ze::binding
