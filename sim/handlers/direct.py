"""Direct connections: the capability that lets a client reach a machine's agent."""

from __future__ import annotations

import time
from typing import TYPE_CHECKING, Any

from ..rpc import PlatformError
from . import operation

if TYPE_CHECKING:
    from ..rpc import Call

# The routing id every machine of the simulator has; any value of 31 bits serves.
ROUTING_ID = 7
CAPABILITY_LIFETIME_MS = 15 * 60 * 1000


@operation("vm.connect_token")
async def connect_token(call: Call) -> dict[str, Any]:
    """The agent endpoint (the simulator's agent server), its certificate's fingerprint and
    a capability naming the machine and the audience."""
    agent = call.session.sim.agent
    if agent is None:
        raise PlatformError({"NotReady": {"detail": "no agent is listening"}})
    return {
        "endpoint": f"https://{agent.host}:{agent.port}/rpc",
        "jwt": f"sim-capability-{call.request['vm_id']}",
        "cert_fingerprint_sha256": bytes.fromhex(agent.fingerprint),
        "expires_at_ms": int(time.time() * 1000) + CAPABILITY_LIFETIME_MS,
        "bid": ROUTING_ID,
    }
