"""The group, preview, volume, trace, log, migration and runner-token records: one table over
the classes, then the cases that are each class's own (masking, nested copies, docstrings)."""

import pytest
from record_rows import check_record_row

import _ze_sdk as z

MEMBER = z.GroupMember("g", "m", "web", "fd00::2")
SERVICE = z.PreviewService("api", "b")
ATTR = z.Attribute("a", "b")
SPAN_ARGS = ("s", None, 0, "n", "server", "api", 1, 2, "ok", None, None, None, [ATTR])
SPAN = z.TraceSpan(*SPAN_ARGS)
EVENT = z.TraceEvent(1, "u.service", None, None, "m", [])
WARNING = z.TraceWarning("node-1", "timeout")

# class, its fields in order, one argument tuple, the text form of those arguments (None: not
# checked here), and one wrong-type argument (position, value).
CASES = [
    (z.Group, "id slug ula_prefix", ("i", "team", "fd00::/64"),
     "Group(id='i', slug='team', ula_prefix='fd00::/64')", (2, 6)),
    (z.GroupMember, "group_id machine_id dns_name address", ("g", "m", "web", "fd00::2"),
     "GroupMember(group_id='g', machine_id='m', dns_name='web', address='fd00::2')", (0, None)),
    (z.AddedMember, "member attaches_on_next_start", (MEMBER, False),
     "AddedMember(member=GroupMember(group_id='g', machine_id='m', dns_name='web', address='fd00::2'), "
     "attaches_on_next_start=False)", (1, 0)),
    (z.Preview, "id image_tag status service_count healthy_count created_at", ("p", "v1", "up", 3, 2, 0),
     "Preview(id='p', image_tag='v1', status='up', service_count=3, healthy_count=2, created_at=0)",
     (3, "3")),
    (z.PreviewService, "name status", ("api", "b"), "PreviewService(name='api', status='b')", (1, b"b")),
    (z.PreviewDetail, "id image_tag status created_at services", ("p", "v1", "a", 0, [SERVICE]),
     "PreviewDetail(id='p', image_tag='v1', status='a', created_at=0, "
     "services=[PreviewService(name='api', status='b')])", (4, [MEMBER])),
    (z.Volume, "id name machine_id size_bytes created_at updated_at", ("v", "data", None, 1, 2, 3),
     "Volume(id='v', name='data', machine_id=None, size_bytes=1, created_at=2, updated_at=3)", (3, 1.5)),
    (z.VolumeSnapshot, "id volume_id name created_at", ("s", "v", "nightly", 4),
     "VolumeSnapshot(id='s', volume_id='v', name='nightly', created_at=4)", (1, 7)),
    (z.Attribute, "key value", ("a", "b"), "Attribute(key='a', value='b')", (1, 1)),
    (z.TraceSummary, "trace_id root_span_name service_names started_at ended_at duration_ms request_id "
     "operation_id span_count", ("t", None, ["api"], 1, 2, 1, None, "o", 4),
     "TraceSummary(trace_id='t', root_span_name=None, service_names=['api'], started_at=1, ended_at=2, "
     "duration_ms=1, request_id=None, operation_id='o', span_count=4)", (2, "api")),
    (z.TraceSpan, "span_id parent_span_id depth name kind service_name started_at duration_ns status_code "
     "status_message request_id operation_id attributes", SPAN_ARGS,
     "TraceSpan(span_id='s', parent_span_id=None, depth=0, name='n', kind='server', service_name='api', "
     "started_at=1, duration_ns=2, status_code='ok', status_message=None, request_id=None, operation_id=None, "
     "attributes=[Attribute(key='a', value='b')])", (12, [EVENT])),
    (z.TraceEvent, "timestamp unit span_name severity message fields", (1, "u.service", "boot", "info", "m", []),
     "TraceEvent(timestamp=1, unit='u.service', span_name='boot', severity='info', message='m', fields=[])",
     (5, "k=v")),
    (z.TraceWarning, "hostname detail", ("node-1", "timeout"),
     "TraceWarning(hostname='node-1', detail='timeout')", (0, None)),
    (z.TraceDetail, "trace_id source spans events warnings", ("t", "journald", [], [], []),
     "TraceDetail(trace_id='t', source='journald', spans=[], events=[], warnings=[])", (2, (SPAN, EVENT))),
    (z.PlatformLog, "timestamp trace_id span_id severity service_name body event_name request_id operation_id "
     "attributes", (1, "t", None, "INFO", "api", "hello", None, "r", None, [ATTR]),
     "PlatformLog(timestamp=1, trace_id='t', span_id=None, severity='INFO', service_name='api', body='hello', "
     "event_name=None, request_id='r', operation_id=None, attributes=[Attribute(key='a', value='b')])",
     (0, "1")),
    (z.StartedMigration, "id phase", ("m", "planning"), "StartedMigration(id='m', phase='planning')", (1, 0)),
    (z.Migration, "id machine_id source_node_id target_node_id phase pause_us bytes_transferred failure_reason "
     "created_at", ("m", "vm", "a", "b", "failed", None, None, "no capacity", 9),
     "Migration(id='m', machine_id='vm', source_node_id='a', target_node_id='b', phase='failed', pause_us=None, "
     "bytes_transferred=None, failure_reason='no capacity', created_at=9)", (5, "0")),
    (z.GithubRunnerToken, "token expires_at installation_id repository",
     ("ghs_secret", "2030-01-01T00:00:00Z", 12345, "acme/web"),
     "GithubRunnerToken(token=***, expires_at='2030-01-01T00:00:00Z', installation_id=12345, "
     "repository='acme/web')", (2, "12345")),
]


@pytest.mark.parametrize("cls, fields, args, text, wrong", CASES, ids=[c[0].__name__ for c in CASES])
def test_record_table(cls, fields, args, text, wrong):
    # Every parameter is required, None-accepting ones included.
    assert text is not None and len(args) == len(fields.split())
    check_record_row(cls, fields, args, text=text, required=len(args), wrong=wrong)


def test_eighteen_classes_are_registered_in_order():
    order = [n for n in z.__all__ if n in {c[0].__name__ for c in CASES}]
    assert order == ["Group", "GroupMember", "AddedMember", "Preview", "PreviewService", "PreviewDetail",
                     "Volume", "VolumeSnapshot", "Attribute", "TraceSummary", "TraceSpan", "TraceEvent",
                     "TraceWarning", "TraceDetail", "PlatformLog", "StartedMigration", "Migration",
                     "GithubRunnerToken"]


def test_runner_token_is_masked_only_in_text():
    for secret in ("", "ghs_0123456789abcdef"):
        token = z.GithubRunnerToken(secret, "2030-01-01T00:00:00Z", 1, "acme/web")
        assert repr(token) == str(token) == ("GithubRunnerToken(token=***, expires_at='2030-01-01T00:00:00Z', "
                                             "installation_id=1, repository='acme/web')")
        assert token.token == token["token"] == token.get("token") == token.to_dict()["token"] == secret
        assert token.values()[0] == secret and dict(token.items())["token"] == secret


def test_none_is_accepted_but_must_be_passed():
    assert z.TraceSpan(*SPAN_ARGS).parent_span_id is None
    assert "parent_span_id" in z.TraceSpan(*SPAN_ARGS)
    kwargs = dict(zip(CASES[10][1].split(), SPAN_ARGS))
    del kwargs["parent_span_id"]
    with pytest.raises(TypeError, match="'parent_span_id'"):
        z.TraceSpan(**kwargs)
    with pytest.raises(TypeError, match="'failure_reason'"):
        z.Migration(id="m", machine_id="vm", source_node_id="a", target_node_id="b", phase="p", pause_us=None,
                    bytes_transferred=None, created_at=1)
    volume = z.Volume("v", "data", None, 1, 2, 3)
    assert volume.machine_id is None and "machine_id" in volume and "machine_id=None" in repr(volume)
    # Constructors check types only: odd counts, sources and ids are kept as given.
    odd = z.Preview("p", "v1", "?", -1, 7, 0)
    assert (odd.service_count, odd.healthy_count) == (-1, 7)
    assert z.Preview("p", "v1", "up", 4294967295, 4294967295, 0).service_count == 4294967295
    with pytest.raises(OverflowError):
        z.Volume("v", "data", None, 2**63, 2, 3)


def test_nested_values_are_copied_in_and_rebuilt_on_every_read():
    added = z.AddedMember(MEMBER, True)
    assert added.member is not MEMBER and added.member is not added.member
    assert repr(added.member) == repr(MEMBER)
    assert isinstance(added.to_dict()["member"], z.GroupMember)
    with pytest.raises(TypeError, match="^argument 'member': "):
        z.AddedMember(SERVICE, False)

    detail = z.TraceDetail("t", "clickhouse", [SPAN, SPAN], [EVENT], [WARNING])
    first, second = detail.spans, detail.spans
    assert first is not second and first[0] is not second[0] and first[0] is not SPAN
    assert repr(first[0]) == repr(SPAN)
    first.clear()
    assert len(detail.spans) == 2
    assert detail.spans[0].attributes[0] is not detail.spans[0].attributes[0]

    services = z.PreviewDetail("p", "v1", "a", 0, (SERVICE,)).services
    assert services[0] is not SERVICE and services[0].name == "api"
    assert repr(z.PreviewDetail("p", "v1", "a", 0, [])).endswith("services=[])")


@pytest.mark.parametrize("cls, args, name", [
    (z.TraceEvent, (1, "u", None, None, "m", "abc"), "fields"),
    (z.PreviewDetail, ("p", "v1", "a", 0, "api"), "services"),
    (z.TraceSummary, ("t", None, "api", 1, 2, 3, None, None, 4), "service_names"),
    (z.TraceDetail, ("t", "journald", "s", [], []), "spans"),
])
def test_a_lone_str_is_not_a_list(cls, args, name):
    with pytest.raises(TypeError) as info:
        cls(*args)
    assert str(info.value) == f"argument '{name}': Can't extract `str` to `Vec`"


def test_quoted_docstrings():
    assert z.StartedMigration.id.__doc__ == "Identifies this ATTEMPT, not the machine. This is what `cancel` takes."
    assert z.Migration.id.__doc__ == "Identifies this attempt, not the machine. This is what `cancel` takes."
    assert z.TraceSpan.duration_ns.__doc__.splitlines()[0] == "How long it took, in nanoseconds."
    assert len(z.TraceSpan.duration_ns.__doc__.splitlines()) == 3
    assert z.Group.ula_prefix.__doc__ == ("The group's own IPv6 `/64`, in CIDR notation. Members get\n"
                                          "addresses inside it and nothing outside routes there.")
    assert z.Preview.healthy_count.__doc__ == ("How many of them are healthy. Equal to `service_count` when the\n"
                                               "preview is fully up.")
    assert z.TraceSummary.trace_id.__doc__ == "The trace id, which is what `trace(..)` expands."
    assert z.PlatformLog.severity.__doc__ == "Severity as the producer set it."
    assert z.VolumeSnapshot.volume_id.__doc__ == "The volume this was captured from."
    assert len(z.AddedMember.attaches_on_next_start.__doc__.splitlines()) == 4
    assert z.GroupMember.dns_name.__doc__.count(".group.ze.internal") == 1
    assert z.PreviewDetail.__text_signature__ == "(id, image_tag, status, created_at, services)"
    assert z.PreviewDetail.__doc__ == ("A preview with a row per service: the diagnosis view, where the list's\n"
                                       "counts are the dashboard view.")
    assert z.TraceDetail.__doc__.splitlines()[0] == "One trace, expanded."
