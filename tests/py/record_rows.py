"""The check every record class's row in a record table runs: its fields in declaration order
wherever they show, its signature, its required parameters, its text form, construction by
keyword, and the refusal of a wrong-type argument. A column left None is not checked for that
row."""

import inspect

import pytest


def plain(value):
    """A record as nested dicts and lists, so two records compare by their values."""
    if isinstance(value, list):
        return [plain(v) for v in value]
    if hasattr(value, "to_dict"):
        return {k: plain(v) for k, v in value.to_dict().items()}
    return value


def check_record_row(cls, fields, args, *, text=None, required=None, wrong=None):
    """`fields`: the field names in order, space-separated; `args`: one positional argument
    tuple; `text`: its text form; `required`: how many leading parameters have no default;
    `wrong`: (position, value) of one wrong-type argument, appended with Nones if past `args`."""
    names = fields.split()
    record = cls(*args)
    assert len(record) == len(names)
    assert record.keys() == names and list(record) == names and list(record.to_dict()) == names
    parameters = inspect.signature(cls).parameters.values()
    assert [p.name for p in parameters] == names
    assert all(name in record for name in names)  # absent values included
    assert plain(cls(**dict(zip(names, args)))) == plain(record)
    if text is not None:
        assert repr(record) == str(record) == text
    if required is not None:
        assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in parameters)
        assert [p.name for p in parameters if p.default is inspect.Parameter.empty] == names[:required]
        with pytest.raises(TypeError, match=rf"^{cls.__name__}.__new__\(\) missing 1 required positional "):
            cls(*args[:required - 1])
    if wrong is not None:
        position, value = wrong
        bad = list(args) + [None] * (position + 1 - len(args))
        bad[position] = value
        with pytest.raises(TypeError, match=f"^argument '{names[position]}': "):
            cls(*bad)
