"""The raw bindings: one for every function the libraries export, records laid out as the headers say,
and a clear error where a library cannot be found."""
from __future__ import annotations

import ctypes
import re
import subprocess

import pytest

import tarvix
from tarvix import _loader, c, module

EXPORTED = re.compile(r"^[0-9a-f]+ T (\w+)$")


def exported_functions(path: str) -> set[str]:
    out = subprocess.run(["nm", "-D", "--defined-only", "--without-symbol-versions", path],
                         check=True, capture_output=True, text=True).stdout
    return {m.group(1) for line in out.splitlines() if (m := EXPORTED.match(line.strip())) and "_" in m.group(1)
            and not m.group(1).startswith("_")}


@pytest.mark.parametrize("library", c.LIBRARIES)
def test_a_binding_for_every_export(library):
    try:
        lib = _loader.load(library)
    except _loader.LibraryNotFound as error:
        if library == "TarvixModr":
            pytest.skip(f"the catalog library is not built here: {error}")
        raise
    exported = exported_functions(lib._name)
    assert exported, f"nm found no functions in {lib._name}"
    assert set(c.SIGNATURES[library]) == exported
    for name in exported:
        assert getattr(c, name).argtypes is not None


@pytest.mark.parametrize(
    ("record", "size"),
    [(c.TarvixPassword, 12), (c.TarvixAlarmInfo, 10), (c.TarvixOutputConfig, 10), (c.TarvixCounterInfo, 14),
     (c.TarvixPulseInfo, 12), (c.TarvixRuleATerm, 12), (c.TarvixRuleBTerm, 10), (c.TarvixLogicRule, 96),
     (c.TarvixPpioPeer, 8 + ctypes.sizeof(ctypes.c_void_p)), (c.TarvixPpioValues, 8), (c.TarvixModelInfo, 92),
     (c.TarvixReading, 112), (c.OrvamWait, 24)],
)
def test_record_sizes_match_the_headers(record, size):
    assert ctypes.sizeof(record) == size


def test_record_offsets_match_the_headers():
    assert c.TarvixLogicRule.word_flag.offset == 90 and c.TarvixLogicRule.flag.offset == 92
    assert c.TarvixReading.value.offset == 24 and c.TarvixReading.status.offset == 108
    assert c.TarvixModelInfo.features.offset == 60 and c.TarvixPulseInfo.request.offset == 10


def test_model_record_grows_after_its_first_published_fields():
    assert ctypes.sizeof(c.TarvixModelInfo) == c.MODEL_INFO_FIRST_SIZE == c.TarvixModelInfoEx.library.offset
    assert (c.TarvixModelInfoEx.prefix.offset, c.TarvixModelInfoEx.error_base.offset) == (124, 132)
    assert ctypes.sizeof(c.TarvixModelInfoEx) == 136


def test_each_model_binds_its_library_by_the_catalogs_name_prefix_and_error_base():
    for code, cls in tarvix.MODELS.items():
        info = module.model_info(code)
        library, prefix = info.library.decode(), info.prefix.decode()
        set_trap = f"{prefix}_SetSnmpTrapIP"
        assert c.FUNCTIONS[set_trap] == library and library in c.LIBRARIES, code
        # Slot 9 is refused before anything is sent, with the library's own error base.
        assert getattr(c, set_trap)(0, 9, b"127.0.0.1") == cls._BASE | 0x08 == info.error_base | 0x08, code


def test_unknown_name_is_an_attribute_error():
    with pytest.raises(AttributeError):
        c.TC_NoSuchFunction


def test_missing_library_names_where_it_looked(tmp_path, monkeypatch):
    monkeypatch.setenv("TARVIX_LIBRARY_PATH", str(tmp_path))
    with pytest.raises(tarvix.LibraryNotFound) as caught:
        _loader.load("TarvixNoSuchLibrary")
    message = str(caught.value)
    assert "libTarvixNoSuchLibrary.so.1" in message
    assert str(tmp_path) in message and "TARVIX_LIBRARY_PATH" in message and "system loader" in message


def test_package_version_is_the_kits():
    assert tarvix.__version__ == tarvix.kit_version()


def test_every_public_name_has_a_docstring():
    for name in tarvix.__all__:
        obj = getattr(tarvix, name)
        if callable(obj) or isinstance(obj, type):
            assert obj.__doc__, name
            for attr, member in vars(obj).items() if isinstance(obj, type) else ():
                if not attr.startswith("_") and (callable(member) or isinstance(member, property)):
                    assert member.__doc__, f"{name}.{attr}"
