"""The CI token exchange against the simulator."""

import pytest
from conftest import calls_of

import _ze_sdk

OIDC = "oidc-acme-web"  # accepted by the simulator's model


async def test_exchange_gives_the_masked_runner_token(client, platform):
    token = await client.ci().github_runner_token(OIDC)
    assert isinstance(token, _ze_sdk.GithubRunnerToken)
    assert token.token == "ghs_sim_acme_web_0123456789"
    assert token.expires_at == "2030-01-01T00:00:00Z"  # verbatim
    assert (token.installation_id, token.repository) == (12345, "acme/web")
    assert "ghs_" not in repr(token) and "token=***" in str(token)
    [call] = calls_of(platform, "ci.github_token")
    assert call["request"] == {"oidc_token": OIDC} and call["slots"]["count"] == 1


async def test_refusals_and_edge_values(client, platform):
    ci = client.ci()
    # An empty token is sent; the platform refuses it with a message that names the fix.
    with pytest.raises(_ze_sdk.PermissionDenied) as info:
        await ci.github_runner_token("")
    assert "audience" in str(info.value) and str(info.value).endswith("[Forbidden]")
    assert calls_of(platform, "ci.github_token")[0]["request"] == {"oidc_token": ""}
    platform.script("ci.github_token", [{"reply": {"token": "t", "expires_at": "soon", "installation_id": 2**64 - 1,
                                                   "repository": "o/r"}}])
    assert (await ci.github_runner_token(OIDC)).installation_id == 2**63 - 1
    with pytest.raises(TypeError, match="^argument 'oidc_token': "):
        ci.github_runner_token(None)
