/*
 * Ties the stream class description for a UDP forward's datagrams to the Python class definition
 * built from it, each referring to the other by address.
 */
#include "binding/streams/udp_forward_datagrams.h"

#include "binding/class_defs.h"

namespace ze::binding {

constexpr StreamClass<Bytes> kUdpForwardDatagrams{
    "UdpForwardDatagramsStream", stream_doc<"UdpForward.datagrams">(),
    core::StreamErrors::end_quietly, &kUdpForwardDatagramsStreamClass};
ClassDef kUdpForwardDatagramsStreamClass = stream_class_def<&kUdpForwardDatagrams>();

}  // namespace ze::binding
