#!/usr/bin/env python3
"""Lists which message decoders the fuzz seeds reach, from a coverage build's profile.

    python3 tools/fuzz_coverage.py PROFDATA BINARY... [--all]

A decoder is one instantiation of the codec's `ValueCodec<T>::decode`, one per message type
(or list of one) a harness decodes: the reply of an operation, a streamed item, the open
reply, everything nested in them; or of `decode_fields<T, ...>`, one per struct and per
variant of an enum with data. The harnesses instantiate exactly the decoders their inputs
can reach, so every one of them should have run at least once. Prints the totals and the
decoders the seeds never ran (all of them with --all); exits 1 when one was never run.
scripts/fuzz coverage builds, runs and calls this.
"""

from __future__ import annotations

import argparse
import json
import re
import shutil
import subprocess
import sys

# After the return type, when the name has one. The fields of a struct or variant without any
# (a unit reply, say) are never read, so those instantiations are not listed.
_DECODERS = re.compile(r"(?:^|\s)ze::codec::"
                       r"(ValueCodec<(?P<type>.+?)>::decode\(|detail::decode_fields<(?P<owner>[^,>]+),)")
# The decoders that follow from message declarations: of the message types of the catalogue, the
# transport and the agent, and of lists of them (the codec's own scalar decoders are not
# generated, and decode no message).
_MESSAGE = re.compile(r"(std::vector<)?ze::(rpc|rpc_wire|rpc_transport|vmm_runtime_types)::")


def _tool(name: str) -> str:
    for candidate in (f"{name}-14", name):
        if shutil.which(candidate):
            return candidate
    raise SystemExit(f"{name} not found (Debian package llvm-14)")


_NOISE = [
    (re.compile(r"std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >"), "std::string"),
    (re.compile(r", std::allocator<[^<>]*(<[^<>]*>)?[^<>]*> >"), ">"),
    (re.compile(r", void>::decode"), ">::decode"),
]


def _tidy(name: str) -> str:
    for pattern, replacement in _NOISE:
        name = pattern.sub(replacement, name)
    return name


def decoder_counts(profdata: str, binary: str) -> dict[str, int]:
    """{decoder: times run} for one harness binary."""
    exported = subprocess.run([_tool("llvm-cov"), "export", "--skip-expansions", f"--instr-profile={profdata}",
                               binary], check=True, capture_output=True, text=True).stdout
    functions = json.loads(exported)["data"][0]["functions"]
    # Functions of one file only are named "file:symbol".
    symbols = "\n".join(f["name"].rsplit(":", 1)[-1] for f in functions)
    demangled = subprocess.run([_tool("llvm-cxxfilt")], input=symbols, check=True, capture_output=True,
                               text=True).stdout.splitlines()
    counts: dict[str, int] = {}
    for function, name in zip(functions, demangled):
        match = _DECODERS.search(_tidy(name))
        if not match or not _MESSAGE.match(match["type"] or match["owner"]):
            continue
        key = f"decode {match['type']}" if match["type"] else f"fields of {match['owner']}"
        counts[key] = max(counts.get(key, 0), function["count"])
    return counts


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("profdata")
    parser.add_argument("binaries", nargs="+")
    parser.add_argument("--all", action="store_true", help="list every decoder, not only the missed")
    args = parser.parse_args()

    missed_any = False
    for binary in args.binaries:
        counts = decoder_counts(args.profdata, binary)
        missed = sorted(k for k, n in counts.items() if n == 0)
        missed_any |= bool(missed)
        name = binary.rsplit("/", 1)[-1]
        print(f"{name}: {len(counts) - len(missed)} of {len(counts)} decoders reached")
        for key in sorted(counts) if args.all else missed:
            print(f"  {'missed' if counts[key] == 0 else counts[key]:>8}  {key}")
    return 1 if missed_any else 0


if __name__ == "__main__":
    sys.exit(main())
