"""The version comes from the kit's header, include/tarvix/version.h, the one place it is written;
the built package gets it as tarvix/_version.py."""
from __future__ import annotations

import re
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

HEADER = Path(__file__).resolve().parent.parent / "include" / "tarvix" / "version.h"


def kit_version() -> str:
    text = HEADER.read_text(encoding="utf-8")
    parts = [re.search(rf"#define TARVIX_VERSION_{part} (\d+)", text) for part in ("MAJOR", "MINOR", "PATCH")]
    if not all(parts):
        raise SystemExit(f"{HEADER} does not define TARVIX_VERSION_MAJOR, _MINOR and _PATCH")
    return ".".join(m.group(1) for m in parts if m)


class BuildWithVersion(build_py):
    def run(self) -> None:
        super().run()
        target = Path(self.build_lib) / "tarvix" / "_version.py"
        target.write_text(f'"""Written when the package was built."""\nVERSION = "{kit_version()}"\n', encoding="utf-8")


setup(version=kit_version(), cmdclass={"build_py": BuildWithVersion})
