"""Platform simulator: the WebTransport endpoints that the SDK's tests talk to."""
