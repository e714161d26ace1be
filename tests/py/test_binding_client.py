"""Client construction and its namespace getters."""

import ctypes
import gc

import pytest

import _ze_sdk
from _ze_sdk import Client


def test_no_token_anywhere(clean_env):
    with pytest.raises(_ze_sdk.Unauthorized) as info:
        Client(base_url="https://api.example")
    assert str(info.value) == "no API token: pass one explicitly, set ZE_TOKEN, or run `ze login`"


def test_empty_arguments_do_not_override_the_environment(clean_env, monkeypatch):
    monkeypatch.setenv("ZE_TOKEN", "from-env")
    monkeypatch.setenv("ZE_SERVER", "https://env.example")
    client = Client(token="", base_url="")
    assert client.base_url() == "https://env.example/"


def test_arguments_override_the_environment(clean_env, monkeypatch):
    monkeypatch.setenv("ZE_SERVER", "https://env.example")
    assert Client(token="t", base_url="https://arg.example/v1").base_url() == (
        "https://arg.example/v1"
    )


def test_configuration_file_is_read_at_construction(clean_env):
    config = clean_env / "config" / "ze"
    config.mkdir(parents=True)
    (config / "config.toml").write_text('token = "from-file"\nserver = "https://file.example"\n')
    assert Client().base_url() == "https://file.example/"


@pytest.mark.parametrize(
    "base_url,message",
    [
        ("plain words", "base_url plain words is not a URL: relative URL without a base"),
        ("https://exa mple.com", "base_url https://exa mple.com is not a URL: invalid domain character"),
    ],
)
def test_base_url_must_be_a_url(clean_env, base_url, message):
    with pytest.raises(_ze_sdk.InvalidArgument) as info:
        Client(token="t", base_url=base_url)
    assert str(info.value) == message


def test_a_malformed_server_from_the_environment_is_named(clean_env, monkeypatch):
    monkeypatch.setenv("ZE_SERVER", "nope")
    with pytest.raises(_ze_sdk.InvalidArgument) as info:
        Client(token="t")
    assert str(info.value) == "base_url nope is not a URL: relative URL without a base"


def test_base_url_is_normalised(clean_env):
    assert Client(token="t", base_url="HTTPS://API.Example:443").base_url() == "https://api.example/"


def _client():
    return Client(token="t")


# The calling convention's texts, through the constructor and the methods
# of Client and Regions. Methods without parameters leave the refusal to
# the interpreter.
WRAPPER_ERRORS = [
    (lambda: Client(1, 2, 3), "Client.__new__() takes from 0 to 2 positional arguments but 3 were given"),
    (lambda: Client(1, 2, 3, tokn="t"), "Client.__new__() takes from 0 to 2 positional arguments but 3 were given"),
    (lambda: Client(tokn="t"), "Client.__new__() got an unexpected keyword argument 'tokn'"),
    (lambda: Client("t", tokn="t", token="t"), "Client.__new__() got an unexpected keyword argument 'tokn'"),
    (lambda: Client("t", token="t"), "Client.__new__() got multiple values for argument 'token'"),
    (lambda: Client(token="t", base_url=5), "argument 'base_url': 'int' object is not an instance of 'str'"),
    (lambda: Client(token=b"t"), "argument 'token': 'bytes' object is not an instance of 'str'"),
    (lambda: Client(token=["t"], base_url=5), "argument 'token': 'list' object is not an instance of 'str'"),
    (lambda: _client().me(1), "Client.me() takes no arguments (1 given)"),
    (lambda: _client().base_url(None), "Client.base_url() takes no arguments (1 given)"),
    (lambda: _client().regions().list(1), "Regions.list() takes no arguments (1 given)"),
    (lambda: _client().regions().list(x=1), "Regions.list() takes no keyword arguments"),
]


@pytest.mark.parametrize("call,message", WRAPPER_ERRORS)
def test_wrapper_argument_errors(clean_env, call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    # The renamed error keeps the conversion error's own cause (none), not
    # that error: a traceback shows one failure.
    assert info.value.__cause__ is None


def test_signatures_follow_the_declarations(clean_env):
    assert Client.__text_signature__ == "(token=None, base_url=None)"
    assert Client.me.__text_signature__ == "($self)"
    assert Client.me.__doc__ == "The account this client's credential belongs to."
    assert _ze_sdk.Regions.list.__text_signature__ == "($self)"
    assert _ze_sdk.Regions.list.__doc__.startswith("The regions this account can place machines in")


def test_class_shapes(clean_env):
    assert Client.__text_signature__ == "(token=None, base_url=None)"
    assert Client.__module__ == "builtins"
    assert [m for m in ("base_url", "me", "regions") if hasattr(Client, m)] == [
        "base_url", "me", "regions"
    ]
    with pytest.raises(TypeError):
        _ze_sdk.Regions()
    with pytest.raises(TypeError):

        class Sub(Client):
            pass

    client = Client(token="t")
    with pytest.raises(TypeError):
        client.base_url(1)
    with pytest.raises(AttributeError):
        client.anything = 1


def test_namespace_getters_make_new_objects_sharing_the_client(clean_env):
    client = Client(token="t")
    first, second = client.regions(), client.regions()
    assert first is not second
    assert type(first) is _ze_sdk.Regions


async def test_a_namespace_outlives_its_client(platform):
    regions = Client(token="t", base_url=platform.base_url).regions()
    gc.collect()
    assert len(await regions.list()) == 3


def unchecked(cls, name, obj):
    """`cls.name` bound to `obj` without the interpreter's own check of the receiver, which
    `cls.name(obj)` meets first: the function is called with `obj` as its self, as code that
    reaches the C function by another way would call it."""
    descriptor = cls.__dict__[name]
    # PyMethodDescrObject: the object header, d_type, d_name and d_qualname, then d_method.
    method_def = ctypes.c_void_p.from_address(id(descriptor) + 5 * ctypes.sizeof(ctypes.c_void_p)).value
    flags = ctypes.c_int.from_address(method_def + 2 * ctypes.sizeof(ctypes.c_void_p)).value
    new = ctypes.pythonapi.PyCMethod_New
    new.restype = ctypes.py_object
    new.argtypes = [ctypes.c_void_p, ctypes.py_object, ctypes.py_object, ctypes.c_void_p]
    METH_METHOD = 0x0200
    return new(method_def, obj, None, id(cls) if flags & METH_METHOD else None)


@pytest.mark.parametrize("cls, name, args", [
    (Client, "base_url", ()),            # synchronous
    (_ze_sdk.Regions, "list", ()),       # asynchronous: refused before any future exists
    (_ze_sdk.Machine, "close", ()),      # a resource's close: its flag untouched
    (_ze_sdk.Machine, "__aexit__", (None, None, None)),
])
def test_methods_check_self(clean_env, cls, name, args):
    client = Client(token="t")
    with pytest.raises(TypeError, match=rf"^descriptor '{name}' for '(\w+\.)?{cls.__name__}' objects"):
        getattr(cls, name)(client.keys(), *args)
    # Past the interpreter's check, the method's own.
    with pytest.raises(TypeError) as caught:
        unchecked(cls, name, client.keys())(*args)
    assert str(caught.value) == f"'Keys' object is not an instance of '{cls.__name__}'"
