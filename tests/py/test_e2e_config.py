"""Where the credential, the server and the CA file come from, seen from Python.

Lowest to highest: the user's configuration file (its selected profile), the environment
(ZE_TOKEN, ZE_SERVER, ZE_TLS_CA_FILE), then the constructor's arguments; an empty value
counts as not given. The token that won is the one the simulator receives.
"""

import pytest
from conftest import header

import _ze_sdk

MARK = "config-test"

# The file's placeholders: {url} is the simulator, {ca} its CA file.
FILE = 'token = "file-token"\nserver = "{url}"\ntls_ca_file = "{ca}"\n'
PROFILES = (
    'token = "top-token"\nserver = "https://top.invalid"\n{default}'
    '[profiles.work]\ntoken = "work-token"\nserver = "{url}"\ntls_ca_file = "{ca}"\n'
    '[profiles.default]\ntoken = "default-token"\nserver = "{url}"\ntls_ca_file = "{ca}"\n'
)

# (file, environment, arguments, the bearer token the platform sees)
TOKEN_CASES = {
    "file alone": (FILE, {}, {}, "file-token"),
    "environment over file": (FILE, {"ZE_TOKEN": "env-token"}, {}, "env-token"),
    "argument over both": (FILE, {"ZE_TOKEN": "env-token"}, {"token": "arg-token"}, "arg-token"),
    "empty environment ignored": (FILE, {"ZE_TOKEN": ""}, {}, "file-token"),
    "empty argument ignored": (FILE, {"ZE_TOKEN": "env-token"}, {"token": ""}, "env-token"),
    "selected profile": (PROFILES.replace("{default}", 'default_profile = "work"\n'), {}, {},
                         "work-token"),
    "profile named default": (PROFILES.replace("{default}", ""), {}, {}, "default-token"),
}


def write_config(home, text, sim):
    path = home / "config" / "ze" / "config.toml"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text.replace("{url}", sim.base_url).replace("{ca}", sim.ca_file))


@pytest.fixture
def configured(platform, clean_env, monkeypatch):
    """Like `platform`, but the CA file comes from wherever each test says."""
    monkeypatch.delenv("ZE_TLS_CA_FILE")

    # Marks this test's requests, so a late one of another client is never taken for them.
    monkeypatch.setenv("ZE_CLIENT_VERSION", MARK)

    def setup(text, env):
        if text is not None:
            write_config(clean_env, text, platform)
        for name, value in env.items():
            monkeypatch.setenv(name, value.replace("{url}", platform.base_url).replace("{ca}", platform.ca_file))

    return setup


async def bearer_seen(sim, client):
    await client.regions().list()
    [entry] = [e for e in sim.log() if header(e, "x-ze-client-version") == MARK]
    return header(entry, "authorization")


@pytest.mark.parametrize("text,env,args,token", TOKEN_CASES.values(), ids=TOKEN_CASES.keys())
async def test_token_precedence(platform, configured, text, env, args, token):
    configured(text, env)
    client = _ze_sdk.Client(**args)
    assert client.base_url() == platform.base_url
    assert await bearer_seen(platform, client) == f"Bearer {token}"


# (environment, arguments): every case ends at the simulator, named by the winning source.
SERVER_CASES = {
    "environment over file": ({"ZE_SERVER": "{url}"}, {}),
    "argument over environment": ({"ZE_SERVER": "https://env.invalid"}, {"base_url": "{url}"}),
    "empty argument ignored": ({"ZE_SERVER": "{url}"}, {"base_url": ""}),
}


@pytest.mark.parametrize("env,args", SERVER_CASES.values(), ids=SERVER_CASES.keys())
async def test_server_precedence(platform, configured, env, args):
    configured(FILE.replace("{url}", "https://file.invalid"), env)
    args = {k: v.replace("{url}", platform.base_url) for k, v in args.items()}
    client = _ze_sdk.Client(**args)
    assert client.base_url() == platform.base_url
    assert await bearer_seen(platform, client) == "Bearer file-token"


async def test_ca_file_from_the_environment_over_the_file(platform, configured):
    configured(FILE, {"ZE_TLS_CA_FILE": "/nonexistent/ca.pem"})
    with pytest.raises(_ze_sdk.Unavailable) as info:
        await _ze_sdk.Client().regions().list()
    assert str(info.value).startswith(
        "transport error: failed to read TLS CA certificates from /nonexistent/ca.pem: "
    )
    assert str(info.value).endswith(" [Transport]")
    assert not [e for e in platform.log() if header(e, "x-ze-client-version") == MARK], (
        "nothing was sent")
    platform.reset()

    configured(FILE.replace("{ca}", "/nonexistent/ca.pem"), {"ZE_TLS_CA_FILE": "{ca}"})
    assert await bearer_seen(platform, _ze_sdk.Client()) == "Bearer file-token"


async def test_the_environment_is_read_at_construction(platform, configured, monkeypatch):
    configured(None, {"ZE_TOKEN": "early", "ZE_SERVER": "{url}", "ZE_TLS_CA_FILE": "{ca}"})
    client = _ze_sdk.Client()
    monkeypatch.setenv("ZE_TOKEN", "late")
    monkeypatch.setenv("ZE_SERVER", "https://late.invalid")
    monkeypatch.delenv("ZE_TLS_CA_FILE")
    assert await bearer_seen(platform, client) == "Bearer early"


def test_a_file_with_an_unknown_key_counts_for_nothing(platform, configured):
    configured(FILE + 'colour = "blue"\n', {})
    with pytest.raises(_ze_sdk.Unauthorized) as info:
        _ze_sdk.Client()
    assert str(info.value) == "no API token: pass one explicitly, set ZE_TOKEN, or run `ze login`"
