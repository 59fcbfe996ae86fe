"""Finding and loading the kit's shared libraries.

Each library is looked for, in order: in the directories recorded when the
package was installed with the kit (the kit's library directory, beside the
package), in the directories of ``TARVIX_LIBRARY_PATH`` (separated by ``:``),
then by its file name through the system's loader (``LD_LIBRARY_PATH``,
``/etc/ld.so.cache``, the default directories).
"""
from __future__ import annotations

import ctypes
import importlib
import os
import threading
from pathlib import Path

__all__ = ["LibraryNotFound", "load", "file_name", "search_directories"]

_loaded: dict[str, ctypes.CDLL] = {}
_lock = threading.Lock()


class LibraryNotFound(OSError):
    """A kit library could be found nowhere; the message names every place looked at."""


def file_name(library: str) -> str:
    """The file name the kit installs `library` under: ``libTarvixAPIr.so.1``."""
    return f"lib{library}.so.1"


def _installed_directories() -> list[Path]:
    """The package's own directory and the kit's library directory recorded at installation."""
    here = Path(__file__).resolve().parent
    dirs = [here]
    try:  # written by the kit's installation, absent in the source tree
        installed = importlib.import_module(f"{__package__}._installed")
    except ImportError:
        return dirs
    dirs.extend((here / rel).resolve() for rel in installed.LIBRARY_DIRS)
    return dirs


def search_directories() -> list[Path]:
    """The directories looked in before the system's loader, in order."""
    dirs = _installed_directories()
    env = os.environ.get("TARVIX_LIBRARY_PATH", "")
    dirs.extend(Path(part) for part in env.split(os.pathsep) if part)
    return dirs


def load(library: str) -> ctypes.CDLL:
    """The loaded library `library` ("TarvixAPIr"), loaded on first use.

    Raises LibraryNotFound naming the directories and the loader it tried.
    """
    with _lock:
        lib = _loaded.get(library)
        if lib is not None:
            return lib
        name = file_name(library)
        tried: list[str] = []
        for directory in search_directories():
            path = directory / name
            if path.is_file():
                lib = ctypes.CDLL(str(path))
                break
            tried.append(str(directory))
        else:
            try:
                lib = ctypes.CDLL(name)
            except OSError as error:
                places = ", ".join(tried) if tried else "(none)"
                raise LibraryNotFound(
                    f"the Tarvix library {name} was not found: looked in {places} "
                    f"(beside the package and in TARVIX_LIBRARY_PATH), then the system loader said: {error}. "
                    "Install the kit, or set TARVIX_LIBRARY_PATH to the directory holding its libraries."
                ) from None
        _loaded[library] = lib
        return lib
