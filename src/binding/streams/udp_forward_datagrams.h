// UdpForwardDatagramsStream: the datagrams a UDP forward receives, one
// `bytes` per datagram.
#pragma once

#include "binding/streams/stream_class.h"
#include "binding/values.h"

namespace ze::binding {

extern const StreamClass<Bytes> kUdpForwardDatagrams;

}  // namespace ze::binding
