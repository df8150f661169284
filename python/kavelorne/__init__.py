"""Verify sealed erasure-certificate PDFs from Python.

A thin layer over the C library libkavelorne, loaded with ctypes::

    import kavelorne
    result = kavelorne.verify("certificate.pdf")
    if result["exitCode"] == 0 and result["trust"] != "notTrusted":
        ...

By default each verification runs in a helper process of its own, held to a
time and a memory limit, so a hostile PDF cannot take the calling program
down with it. Every string in a result that comes from the document is the
document's: escape it for wherever you show it.
"""

from __future__ import annotations

import ctypes
import json
import os
import threading
from typing import IO, Any, Dict, Iterable, Iterator, Optional, Tuple, Union

__all__ = [
    "verify",
    "KavelorneError",
    "RefusedInput",
    "WorkerFailure",
    "LibraryNotFound",
    "__version__",
]

__version__ = "0.1.0"

# What verify() takes: a path, the bytes, or a binary file object.
Source = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", bytes, bytearray, memoryview,
               IO[bytes]]


class KavelorneError(Exception):
    """Any failure to verify; the three kinds below derive from it."""


class RefusedInput(KavelorneError, ValueError):
    """The input or an option was refused before anything was verified."""


class WorkerFailure(KavelorneError, RuntimeError):
    """Nothing was verified: the helper crashed, met its time or memory limit,
    or could not be started."""


class LibraryNotFound(KavelorneError, OSError):
    """libkavelorne.so.0 could not be loaded."""


_OK, _REFUSED, _WORKER_FAILED, _NO_MEMORY = 0, 1, 2, 3
_INK = {None: 0, "drawing": 1, "ocr": 2}


class _Options(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_size_t),
        ("expected_fingerprints", ctypes.POINTER(ctypes.c_char_p)),
        ("expected_fingerprint_count", ctypes.c_size_t),
        ("trust_file_text", ctypes.c_char_p),
        ("ink", ctypes.c_int),
        ("timeout_seconds", ctypes.c_int),
        ("max_memory_mb", ctypes.c_int64),
        ("helper_path", ctypes.c_char_p),
    ]


_library: Optional[ctypes.CDLL] = None
_library_lock = threading.Lock()


def _candidates() -> Iterator[str]:
    # An explicit choice first (a build tree, a test), then where
    # `cmake --install` or the package put the library, then the loader's
    # own search.
    chosen = os.environ.get("KAVELORNE_LIBRARY")
    if chosen:
        yield chosen
        return
    try:
        from . import _location  # written at install time
    except ImportError:
        pass
    else:
        yield _location.LIBRARY
    yield "libkavelorne.so.0"


def _load() -> ctypes.CDLL:
    global _library
    with _library_lock:
        if _library is not None:
            return _library
        errors = []
        for candidate in _candidates():
            try:
                library = ctypes.CDLL(candidate)
            except OSError as error:
                errors.append(str(error))
                continue
            _declare(library)
            _library = library
            return library
        raise LibraryNotFound("cannot load libkavelorne: " + "; ".join(errors))


def _declare(library: ctypes.CDLL) -> None:
    result_p = ctypes.c_void_p
    options_p = ctypes.POINTER(_Options)
    library.kavelorne_version.restype = ctypes.c_char_p
    library.kavelorne_version.argtypes = []
    library.kavelorne_options_init.restype = None
    library.kavelorne_options_init.argtypes = [options_p]
    for name in ("kavelorne_verify_path", "kavelorne_verify_path_in_process"):
        function = getattr(library, name)
        function.restype = ctypes.c_int
        function.argtypes = [ctypes.c_char_p, options_p, ctypes.POINTER(result_p)]
    for name in ("kavelorne_verify_bytes", "kavelorne_verify_bytes_in_process"):
        function = getattr(library, name)
        function.restype = ctypes.c_int
        function.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p, options_p,
                             ctypes.POINTER(result_p)]
    library.kavelorne_result_json.restype = ctypes.c_void_p
    library.kavelorne_result_json.argtypes = [result_p]
    library.kavelorne_result_json_length.restype = ctypes.c_size_t
    library.kavelorne_result_json_length.argtypes = [result_p]
    library.kavelorne_result_error.restype = ctypes.c_char_p
    library.kavelorne_result_error.argtypes = [result_p]
    library.kavelorne_result_free.restype = None
    library.kavelorne_result_free.argtypes = [result_p]


def library_version() -> str:
    """The version of the libkavelorne this package has loaded."""
    return _load().kavelorne_version().decode("ascii")


def verify(
    source: Source,
    *,
    expect_fingerprints: Iterable[str] = (),
    trust_file_text: Optional[str] = None,
    ink: Optional[str] = None,
    isolated: bool = True,
    timeout: int = 60,
    max_memory_mb: int = 2048,
    name: Optional[str] = None,
    helper: Optional[str] = None,
) -> Dict[str, Any]:
    """Verify one certificate and return the result as a dict.

    ``source`` is a path (``str`` or path-like), the PDF's bytes, or a binary
    file object open for reading (read to its end). Bytes and file objects
    are verified under ``name``, which defaults to the file object's
    ``name`` or ``"certificate.pdf"``; they never touch the disk.

    ``expect_fingerprints`` and ``trust_file_text`` (the text of a trust file
    of "FINGERPRINT  label" lines) decide ``result["trust"]`` as
    ``kavelorne-audit`` decides it. ``ink`` is ``None``, ``"drawing"`` or
    ``"ocr"``. ``isolated=False`` verifies inside this process: faster, but a
    file that exhausts memory ends this process, and ``timeout``,
    ``max_memory_mb`` and ``helper`` (another helper executable than the one
    installed with the library) do not apply.

    The dict has ``format`` ("kavelorne-library-result/1"), ``exitCode``
    (kavelorne-verify's exit code: 0 unaltered, 1 altered, 3 unreadable,
    4 indeterminate), ``verification`` (the kavelorne-verification/1 object),
    ``ink``, ``trust`` ("notAsked", "trusted", "notTrusted"), ``trustLabel``
    and ``trustReason`` (why a key's validity decided; a key revoked in the
    trust file text trusts nothing here, as no register witnesses it). An ALTERED certificate is a result, not an exception.

    Raises RefusedInput for input or options refused, WorkerFailure when the
    helper crashed or met a limit, LibraryNotFound when libkavelorne cannot be
    loaded.
    """
    if ink not in _INK:
        raise RefusedInput(f"ink must be None, 'drawing' or 'ocr', not {ink!r}")
    if isinstance(expect_fingerprints, (str, bytes)):
        raise RefusedInput("expect_fingerprints is a sequence of fingerprints, not one string")
    fingerprints = [_encoded(f, "an expected fingerprint") for f in expect_fingerprints]
    for value, what in ((timeout, "timeout"), (max_memory_mb, "max_memory_mb")):
        if isinstance(value, bool) or not isinstance(value, int) or value <= 0:
            raise RefusedInput(f"{what} must be a positive whole number, not {value!r}")
        if value >= 2 ** 31:
            raise RefusedInput(f"{what} is too large: {value}")
    library = _load()

    options = _Options()
    library.kavelorne_options_init(ctypes.byref(options))
    array = (ctypes.c_char_p * max(1, len(fingerprints)))(*fingerprints)
    options.expected_fingerprints = array
    options.expected_fingerprint_count = len(fingerprints)
    trust = None if trust_file_text is None else _encoded(trust_file_text, "the trust file text")
    options.trust_file_text = trust
    options.ink = _INK[ink]
    options.timeout_seconds = timeout
    options.max_memory_mb = max_memory_mb
    options.helper_path = None if helper is None else os.fsencode(helper)

    result = ctypes.c_void_p()
    path, data, shown = _read_source(source, name)
    if path is not None:
        call = library.kavelorne_verify_path if isolated else library.kavelorne_verify_path_in_process
        status = call(path, ctypes.byref(options), ctypes.byref(result))
    else:
        assert data is not None and shown is not None
        buffer = ctypes.create_string_buffer(data, len(data)) if data else None
        call = library.kavelorne_verify_bytes if isolated else library.kavelorne_verify_bytes_in_process
        status = call(buffer, len(data), shown, ctypes.byref(options), ctypes.byref(result))
    if not result.value:
        raise MemoryError("libkavelorne had no memory for the result")
    try:
        if status == _OK:
            pointer = library.kavelorne_result_json(result)
            length = library.kavelorne_result_json_length(result)
            text = ctypes.string_at(pointer, length).decode("utf-8")
        else:
            message = (library.kavelorne_result_error(result) or b"").decode("utf-8", "replace")
    finally:
        library.kavelorne_result_free(result)
    if status == _OK:
        return json.loads(text)
    if status == _REFUSED:
        raise RefusedInput(message)
    if status == _WORKER_FAILED:
        raise WorkerFailure(message)
    raise MemoryError(message)


def _encoded(value: object, what: str) -> bytes:
    if not isinstance(value, str):
        raise RefusedInput(f"{what} must be a str, not {type(value).__name__}")
    if "\0" in value:
        raise RefusedInput(f"{what} contains a NUL character")
    return value.encode("utf-8", "surrogateescape")


def _read_source(source: Source, name: Optional[str]
                 ) -> Tuple[Optional[bytes], Optional[bytes], Optional[bytes]]:
    """(path, None, None) for a path, (None, bytes, name) for bytes."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return None, bytes(source), _shown_name(name, None)
    if isinstance(source, (str, os.PathLike)):
        path = os.fsencode(source)
        if not path or b"\0" in path:
            raise RefusedInput("the path is empty or contains a NUL byte")
        return path, None, None
    read = getattr(source, "read", None)
    if read is None:
        raise RefusedInput(
            f"source must be a path, bytes or a binary file object, not {type(source).__name__}")
    data = read()
    if not isinstance(data, (bytes, bytearray)):
        raise RefusedInput("the file object must be opened in binary mode")
    own = getattr(source, "name", None)
    return None, bytes(data), _shown_name(name, own if isinstance(own, (str, bytes)) else None)


def _shown_name(name: Optional[str], own: Optional[Union[str, bytes]]) -> bytes:
    chosen = name if name is not None else own if own is not None else "certificate.pdf"
    encoded = os.fsencode(chosen)
    if b"\0" in encoded:
        raise RefusedInput("the name contains a NUL byte")
    return encoded
