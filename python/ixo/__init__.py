"""IXO archives from Python, over the IXO library's C interface (libixo.so, through ctypes).

    import ixo
    with ixo.open("docs.ixo") as archive:
        for entry in archive.entries():
            print(entry.dos_name, entry.original_size, entry.method)
        text = archive.read("SUB/README.TXT")
        archive.extractall("out")
    with ixo.create("new.ixo") as archive:
        archive.add("notes/readme.txt")

Names given to the library are host names (str, UTF-8); entries report their DOS name
(code page 437, as the archive holds it) and the host name `ixo x` makes for them.
"""

import builtins
import ctypes
import ctypes.util
import os
import queue
import threading
import time

__all__ = ["open", "create", "Entry", "ArchiveReader", "ArchiveBuilder", "IxoError", "IoError", "NotAnArchive",
           "WrongVersion", "DamagedArchive", "UnknownMethod", "InvalidArgument", "Cancelled", "OutputLimit",
           "library_version"]


class IxoError(Exception):
    """A failure of the library: `status` names its kind, `errno` the host's error (0 when none)."""

    def __init__(self, status, errno, message):
        super().__init__(message)
        self.status = status
        self.errno = errno


class IoError(IxoError, OSError):
    pass


class NotAnArchive(IxoError):
    pass


class WrongVersion(IxoError):
    pass


class DamagedArchive(IxoError):
    pass


class UnknownMethod(IxoError):
    pass


class InvalidArgument(IxoError, ValueError):
    pass


class Cancelled(IxoError):
    pass


class OutputLimit(IxoError):
    pass


_ERRORS = {1: IoError, 2: NotAnArchive, 3: WrongVersion, 4: DamagedArchive, 5: UnknownMethod, 6: InvalidArgument,
           7: MemoryError, 8: Cancelled, 9: OutputLimit}
_METHODS = {0: "raw", 1: "data", 2: "text"}


class _Error(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int), ("system_error", ctypes.c_int), ("message", ctypes.c_char * 512)]


class _Entry(ctypes.Structure):
    _fields_ = [("dos_name", ctypes.c_char_p), ("host_name", ctypes.c_char_p), ("original_size", ctypes.c_int32),
                ("stored_size", ctypes.c_int32), ("crc32", ctypes.c_uint32), ("dos_time", ctypes.c_uint32),
                ("attributes", ctypes.c_uint8), ("method", ctypes.c_uint8)]


class _Verdict(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint64), ("crc32", ctypes.c_uint32), ("crc_ok", ctypes.c_int)]


_SINK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)


def _load():
    """The library: $IXO_LIBRARY when set, else libixo.so.0 as the system finds it."""
    names = [os.environ["IXO_LIBRARY"]] if os.environ.get("IXO_LIBRARY") else []
    names += ["libixo.so.0", ctypes.util.find_library("ixo") or "libixo.so"]
    last = None
    for name in names:
        try:
            return ctypes.CDLL(name)
        except OSError as error:
            last = error
    raise ImportError("the IXO library (libixo.so.0) was not found: %s" % last)


_lib = _load()
_p = ctypes.c_void_p
_lib.ixo_version.restype = ctypes.c_char_p
_lib.ixo_reader_open.argtypes = [ctypes.c_char_p, ctypes.POINTER(_p), ctypes.POINTER(_Error)]
_lib.ixo_reader_close.argtypes = [_p]
_lib.ixo_reader_count.argtypes = [_p]
_lib.ixo_reader_count.restype = ctypes.c_size_t
_lib.ixo_reader_entry.argtypes = [_p, ctypes.c_size_t, ctypes.POINTER(_Entry)]
_lib.ixo_reader_find.argtypes = [_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_size_t)]
_lib.ixo_reader_restore.argtypes = [_p, ctypes.c_size_t, _SINK, _p, ctypes.POINTER(_Verdict), ctypes.POINTER(_Error)]
_lib.ixo_reader_extract_to.argtypes = [_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_size_t),
                                       ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_size_t),
                                       ctypes.POINTER(_Error)]
_lib.ixo_builder_create.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(_p), ctypes.POINTER(_Error)]
_lib.ixo_builder_add_file.argtypes = [_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(_Error)]
_lib.ixo_builder_add_bytes.argtypes = [_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint32,
                                       ctypes.c_uint8, ctypes.POINTER(_Error)]
_lib.ixo_builder_add_tree.argtypes = [_p, ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(_Error)]
_lib.ixo_builder_close.argtypes = [_p, ctypes.POINTER(_Error)]


def _check(status, error):
    if status != 0:
        kind = _ERRORS.get(status, IxoError)
        message = error.message.decode("utf-8", "replace")
        if kind is MemoryError:
            raise MemoryError(message)
        raise kind(status, error.system_error, message)


def library_version():
    return _lib.ixo_version().decode()


def _dos_time(seconds):
    """A host time as a packed DOS date and time, local time, 1980 to 2107."""
    t = time.localtime(seconds)
    if t.tm_year < 1980:
        return 0x00210000
    if t.tm_year > 2107:
        return 0xFF9FBF7D
    return ((t.tm_year - 1980) << 25 | t.tm_mon << 21 | t.tm_mday << 16 | t.tm_hour << 11 | t.tm_min << 5
            | t.tm_sec // 2)


class Entry:
    """One entry as its record stores it."""

    def __init__(self, index, raw):
        self.index = index
        self.dos_name = raw.dos_name.decode("cp437")
        self.host_name = raw.host_name.decode("utf-8", "surrogateescape")
        self.original_size = raw.original_size
        self.stored_size = raw.stored_size
        self.crc32 = raw.crc32
        self.dos_time = raw.dos_time
        self.attributes = raw.attributes
        self.method = _METHODS.get(raw.method, "unknown")

    @property
    def date_time(self):
        """(year, month, day, hour, minute, second), as zipfile's ZipInfo.date_time."""
        d = self.dos_time
        return (1980 + (d >> 25), d >> 21 & 15, d >> 16 & 31, d >> 11 & 31, d >> 5 & 63, (d & 31) * 2)

    def __repr__(self):
        return "<ixo.Entry %r %d bytes %s>" % (self.host_name, self.original_size, self.method)


class _EntryStream:
    """A readable binary file over one entry's restore, which runs on a thread of its own and
    hands over blocks through a small queue: memory stays bounded whatever the entry's size."""

    _END = object()

    def __init__(self, reader, entry):
        self._blocks = queue.Queue(maxsize=8)
        self._buffer = b""
        self._closed = False
        self._failure = None
        self.verdict = None
        self.name = entry.host_name

        def sink(_, bytes_pointer, size):
            block = ctypes.string_at(bytes_pointer, size)
            while not self._closed:
                try:
                    self._blocks.put(block, timeout=0.1)
                    return 0
                except queue.Full:
                    pass
            return 1  # the reader was closed: stop the restore

        self._sink = _SINK(sink)

        def run():
            verdict, error = _Verdict(), _Error()
            try:
                _check(_lib.ixo_reader_restore(reader._handle, entry.index, self._sink, None, ctypes.byref(verdict),
                                               ctypes.byref(error)), error)
                self.verdict = verdict
                if not verdict.crc_ok:
                    self._failure = DamagedArchive(4, 0, "%s failed its CRC check" % entry.host_name)
            except Exception as failure:  # handed to the reading thread
                self._failure = failure
            while not self._closed:
                try:
                    self._blocks.put(self._END, timeout=0.1)
                    break
                except queue.Full:
                    pass

        self._thread = threading.Thread(target=run, daemon=True)
        self._thread.start()

    def readable(self):
        return True

    def read(self, size=-1):
        while size < 0 or len(self._buffer) < size:
            block = self._blocks.get()
            if block is self._END:
                self._blocks.put(self._END)
                if self._failure is not None and not isinstance(self._failure, Cancelled):
                    raise self._failure
                break
            self._buffer += block
        if size < 0:
            size = len(self._buffer)
        data, self._buffer = self._buffer[:size], self._buffer[size:]
        return data

    def close(self):
        self._closed = True
        self._thread.join()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


class ArchiveReader:
    """An archive opened for reading: its table, read once; restores on demand."""

    def __init__(self, path):
        handle, error = _p(), _Error()
        _check(_lib.ixo_reader_open(os.fsencode(path), ctypes.byref(handle), ctypes.byref(error)), error)
        self._handle = handle
        self._entries = []
        for index in range(_lib.ixo_reader_count(handle)):
            raw = _Entry()
            _lib.ixo_reader_entry(handle, index, ctypes.byref(raw))
            self._entries.append(Entry(index, raw))

    def entries(self):
        return list(self._entries)

    def namelist(self):
        return [entry.host_name for entry in self._entries]

    def getentry(self, name):
        """The first entry whose host name or DOS name is `name` (ASCII letters in any case),
        by the library's own lookup."""
        index = ctypes.c_size_t()
        if not isinstance(name, str) or _lib.ixo_reader_find(self._handle, name.encode("utf-8"), ctypes.byref(index)):
            raise KeyError(name)
        return self._entries[index.value]

    def read(self, name):
        """The whole restored file; DamagedArchive when it fails its check."""
        with self.open(name) as stream:
            return stream.read()

    def open(self, name):
        """A readable binary file streaming the entry's bytes."""
        entry = name if isinstance(name, Entry) else self.getentry(name)
        return _EntryStream(self, entry)

    def extractall(self, path="."):
        """Every entry below `path` as `ixo x` makes it there; returns (extracted, skipped, failed)."""
        counts = [ctypes.c_size_t(), ctypes.c_size_t(), ctypes.c_size_t()]
        error = _Error()
        _check(_lib.ixo_reader_extract_to(self._handle, os.fsencode(path), *[ctypes.byref(c) for c in counts],
                                          ctypes.byref(error)), error)
        return tuple(c.value for c in counts)

    def close(self):
        if self._handle:
            _lib.ixo_reader_close(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


class ArchiveBuilder:
    """A new archive file, written as entries are added; each method chosen as `ixo a` chooses it."""

    def __init__(self, path, delta_filter=True):
        handle, error = _p(), _Error()
        _check(_lib.ixo_builder_create(os.fsencode(path), int(bool(delta_filter)), ctypes.byref(handle),
                                       ctypes.byref(error)), error)
        self._handle = handle

    def add(self, path, arcname=None):
        """Adds the host file `path`, named as `ixo a` names it, or as the host path `arcname`."""
        error = _Error()
        if arcname is None:
            _check(_lib.ixo_builder_add_file(self._handle, os.fsencode(path), b"", ctypes.byref(error)), error)
            return
        with builtins.open(path, "rb") as source:
            data = source.read()
        info = os.stat(path)
        attributes = 0x20 | (0 if info.st_mode & 0o200 else 0x01)
        self.writestr(arcname, data, _dos_time(info.st_mtime), attributes)

    def add_tree(self, path, recursive=True):
        """Adds the files of the host directory `path` (and below it) as `ixo a [/r]` run there."""
        error = _Error()
        _check(_lib.ixo_builder_add_tree(self._handle, os.fsencode(path), int(bool(recursive)), ctypes.byref(error)),
               error)

    def writestr(self, arcname, data, dos_time=0x00210000, attributes=0x20):
        """Adds `data` (bytes) as the host path `arcname`."""
        error = _Error()
        _check(_lib.ixo_builder_add_bytes(self._handle, os.fsencode(arcname), data, len(data), dos_time, attributes,
                                          ctypes.byref(error)), error)

    def close(self):
        if self._handle:
            error = _Error()
            handle, self._handle = self._handle, None
            _check(_lib.ixo_builder_close(handle, ctypes.byref(error)), error)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def open(path):  # noqa: A001 - the module's own open, as tarfile.open
    return ArchiveReader(path)


def create(path, delta_filter=True):
    return ArchiveBuilder(path, delta_filter)
