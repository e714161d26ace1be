"""The account the platform handlers answer from: typed state, its transitions, and the
seeded data, one module per area (`account` holds the root, `Model`).

Every id and time comes from the model's seeded generator and clock, so one seed always
gives the same account, byte for byte. Each record has `wire()`, its value in the codec's
form, which is what handlers return; handlers change the state only through the model's
methods, which raise `PlatformError` for what the platform would refuse.
"""

from .account import Model

__all__ = ["Model"]
