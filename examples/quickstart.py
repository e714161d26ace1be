"""Quickstart: which account is this, and where can its machines run?

    ZE_TOKEN=... python3 examples/quickstart.py

The client takes its credential and server from its arguments, the environment (ZE_TOKEN,
ZE_SERVER, ZE_TLS_CA_FILE) or the configuration file. `scripts/demo` runs this program
against the platform simulator.
"""

import asyncio

import ze_sdk


async def main() -> None:
    client = ze_sdk.Client()  # reads the configuration; opens nothing yet
    print(f"platform: {client.base_url()}")

    me = await client.me()
    print(f"account:  {me.username} <{me.email}>, id {me.id}")

    print("regions:")
    for region in await client.regions().list():
        print(f"  {region.slug:<14} {region.display_name:<14} {region.status}")

    # Every failure is a ZeError subclass, one per condition a caller can act on.
    stranger = ze_sdk.Client(token="ze_key_of_nobody")
    try:
        await stranger.me()
    except ze_sdk.Unauthorized as error:
        print(f"a key of nobody's: {type(error).__name__}: {error}")


if __name__ == "__main__":
    asyncio.run(main())
