"""Checks of the arguments the package hands to the kit: each with the C library's limit, before the call.

A value of the wrong kind raises TypeError; a value of the right kind outside the limit raises
InvalidArgument naming the argument (``key``) and the limit (``limit``). Nothing is sent in either case:
ctypes would otherwise truncate 256 to a byte or 2**40 to 32 bits, and the library would take the result.
"""
from __future__ import annotations

import json
import math
import numbers
import re
from collections.abc import Iterable, Mapping, Sequence
from typing import Any

from .errors import refuse

__all__ = [
    "integer", "real", "digital", "text", "sequence", "trap_address", "json_document", "parse_json",
    "JSON_MOST_BYTES", "JSON_MOST_DEPTH",
]

#: A configuration document or report the package hands to or takes from the catalog: at most this long
#: (the catalog's own bound) and nested this deep.
JSON_MOST_BYTES = 1 << 20
JSON_MOST_DEPTH = 64


def _kind(value: object) -> str:
    return type(value).__name__


def integer(value: object, what: str, low: int, high: int, base: int, *, hint: str = "") -> int:
    """`value` as an int from `low` to `high`; bools and text are not integers here."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{what} must be an integer, not {_kind(value)} {value!r}")
    number = int(value)
    if not low <= number <= high:
        limit = f"{low} to {high}"
        raise refuse(base, f"{what} {number} is outside {limit}{hint}", what, limit)
    return number


def real(value: object, what: str, base: int, low: float | None = None, high: float | None = None,
         unit: str = "") -> float:
    """`value` as a finite float, from `low` to `high` where given; bools and text are not numbers here."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{what} must be a real number, not {_kind(value)} {value!r}")
    number = float(value)
    suffix = f" {unit}" if unit else ""
    if not math.isfinite(number):
        raise refuse(base, f"{what} {number} is not a finite number", what, "a finite number")
    if low is not None and high is not None and not low <= number <= high:
        limit = f"{low:g} to {high:g}{suffix}"
        raise refuse(base, f"{what} {number:g} is outside {limit}", what, limit)
    return number


def digital(value: object, what: str, base: int) -> bool:
    """A digital point's state: a bool, or a number equal to 0 or 1."""
    if isinstance(value, bool):
        return value
    if not isinstance(value, numbers.Real):
        raise TypeError(f"{what} must be a bool or 0/1, not {_kind(value)} {value!r}")
    if value not in (0, 1):
        raise refuse(base, f"{what} {value!r} is not 0 or 1", what, "0 or 1")
    return bool(value)


def text(value: object, what: str) -> str:
    """`value` when it is a str."""
    if not isinstance(value, str):
        raise TypeError(f"{what} must be text (str), not {_kind(value)} {value!r}")
    return value


def sequence(value: object, what: str) -> Sequence[Any]:
    """`value` when it is a list or tuple-like sequence; text is not a sequence of items here."""
    if isinstance(value, (str, bytes, bytearray)) or not isinstance(value, Sequence):
        raise TypeError(f"{what} must be a list or tuple, not {_kind(value)} {value!r}")
    return value


def channels(value: object, what: str) -> Iterable[Any]:
    """An iterable of channel numbers (a set, list, range...), never text."""
    if isinstance(value, (str, bytes, bytearray)) or not isinstance(value, Iterable):
        raise TypeError(f"{what} must be a set or list of channel numbers, not {_kind(value)} {value!r}")
    return value


def _check_address(address: str) -> int:
    """0 when the kit takes `address` as a strict dotted quad."""
    from . import c  # imported here: the raw bindings load the library on first use

    if "\0" in address:  # the C text would end there
        return 8
    return int(c.SYS_CheckAddress(address.encode("utf-8", "surrogateescape")))


TRAP_ADDRESS_FORM = "four decimal numbers 0-255 without leading zeros (not 255.255.255.255), or \"\""


def trap_address(value: object, what: str, base: int) -> str:
    """Trap address text as every set-trap-address function takes it."""
    address = text(value, what)
    # The kit's own grammar decides what a dotted quad is; a trap is never sent to broadcast.
    if address and (_check_address(address) != 0 or address == "255.255.255.255"):
        raise refuse(base, f"{what} {address!r} is not {TRAP_ADDRESS_FORM}", what, TRAP_ADDRESS_FORM)
    return address


def _json_value(value: object, path: str, depth: int, base: int) -> None:
    """Refuses what a JSON document cannot hold, by its key path; bounded by JSON_MOST_DEPTH."""
    where = path or "the document"
    if depth > JSON_MOST_DEPTH:
        limit = f"at most {JSON_MOST_DEPTH} levels of nesting"
        raise refuse(base, f"{where} nests deeper than {limit}", where, limit)
    if value is None or isinstance(value, (bool, str, int)):
        return
    if isinstance(value, float):
        if not math.isfinite(value):
            raise refuse(base, f"{where} is {value}, not a finite number", where, "a finite number")
        return
    if isinstance(value, Mapping):
        for key, item in value.items():
            if not isinstance(key, str):
                raise refuse(base, f"{where} has the key {key!r}; a document has only text keys", where, "text keys")
            _json_value(item, f"{path}.{key}" if path else key, depth + 1, base)
        return
    if isinstance(value, (list, tuple)):
        for index, item in enumerate(value):
            _json_value(item, f"{path}[{index}]", depth + 1, base)
        return
    raise refuse(base, f"{where} is a {_kind(value)}, which a configuration document cannot hold "
                       "(null, bool, number, text, list or object)", where, "null, bool, number, text, list or object")


def json_document(document: object, base: int) -> bytes:
    """`document` (a dict) as the UTF-8 JSON text the catalog takes, refused by key path where a value
    is not JSON (NaN, a set, bytes...), or when it is deeper or larger than the catalog takes."""
    if not isinstance(document, Mapping):
        raise TypeError(f"a configuration document is a dict, not {_kind(document)}")
    _json_value(document, "", 1, base)
    encoded = json.dumps(document, allow_nan=False, ensure_ascii=False).encode("utf-8")
    if len(encoded) > JSON_MOST_BYTES:
        limit = f"at most {JSON_MOST_BYTES} bytes of JSON"
        raise refuse(base, f"the document takes {len(encoded)} bytes as JSON; the catalog takes {limit}",
                     "the document", limit)
    return encoded


_JSON_STRING = re.compile(rb'"(?:[^"\\]|\\.)*"')
_JSON_BRACKET = re.compile(rb"[\[\]{}]")


def parse_json(raw: bytes, what: str) -> Any:
    """JSON text from the catalog, refused (ValueError naming the limit) beyond JSON_MOST_BYTES or
    JSON_MOST_DEPTH, so that no answer makes the parser recurse without bound."""
    if len(raw) > JSON_MOST_BYTES:
        raise ValueError(f"{what} takes {len(raw)} bytes, more than the {JSON_MOST_BYTES} the package reads")
    depth = 0
    for bracket in _JSON_BRACKET.finditer(_JSON_STRING.sub(b"", raw)):
        depth += 1 if bracket.group() in (b"[", b"{") else -1
        if depth > JSON_MOST_DEPTH:
            raise ValueError(f"{what} nests deeper than the {JSON_MOST_DEPTH} levels the package reads")
    return json.loads(raw.decode("utf-8"))
