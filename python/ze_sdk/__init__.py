"""Python SDK of the ze platform: a thin re-export of the native `_ze_sdk` module."""

import _ze_sdk
from _ze_sdk import *  # noqa: F401,F403

__version__ = _ze_sdk.__version__
__all__ = [name for name in getattr(_ze_sdk, "__all__", dir(_ze_sdk)) if not name.startswith("_")]
