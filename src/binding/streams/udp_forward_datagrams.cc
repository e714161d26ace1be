#include "binding/streams/udp_forward_datagrams.h"

#include "binding/class_defs.h"

namespace ze::binding {

constexpr StreamClass<Bytes> kUdpForwardDatagrams{
    "UdpForwardDatagramsStream",
    "The datagrams a `UdpForward` receives from the guest port, one `bytes`\n"
    "per datagram with its boundaries kept. A port that never answers gives\n"
    "nothing.",
    core::StreamErrors::end_quietly, &kUdpForwardDatagramsStreamClass};
ClassDef kUdpForwardDatagramsStreamClass = stream_class_def<&kUdpForwardDatagrams>();

}  // namespace ze::binding
