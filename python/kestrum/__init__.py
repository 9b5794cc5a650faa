"""Read a folder of .adb animation databases straight into pandas or NumPy.

    import kestrum
    adb, anm = kestrum.read("anims")          # two pandas DataFrames
    adb, anm = kestrum.read_columns("anims")  # two dicts of NumPy arrays

The frames hold what the command line ``kestrum u anims`` writes into
ADB_ADB.csv and ADB_ANM.csv, read back as the guide's pandas recipe reads
them: the same columns in the same order, the same rows in the same order
and numbering (a file too short for a header gives no row but uses its
number), integers as int64, the floats as the float64 nearest the six digits
the tables hold (NaN, inf and -inf as such), and the names as text. Nothing
is written anywhere.

FileName is the file's name as the file system's text (os.fsdecode: on
Linux "été.adb" gives "été", and a name that is no UTF-8 keeps its bytes as
surrogates); file_names="latin-1" gives the bytes as the tables hold them,
read one character a byte as the recipe does, and file_names="bytes" the
bytes themselves. Name is Latin-1, one character a byte, which loses
nothing (names="bytes": the bytes).

A file that stops the reading raises an exception that names it, and no
table is returned: FolderNotListed, FileNotOpened or FileNotRead (each an
OSError, with errno, strerror and filename) or FileCutShort (a ValueError,
with filename, records_announced and records_held). Ctrl+C raises
KeyboardInterrupt within moments; the files are read with the interpreter's
lock released, so other threads run meanwhile.
"""

import os

from . import _kestrum

__all__ = ["read", "read_columns", "Error", "FolderNotListed", "FileNotOpened", "FileNotRead", "FileCutShort",
           "ADB_COLUMNS", "ANM_COLUMNS", "__version__"]

__version__ = _kestrum.version

# The tables' columns, in order, as their header lines name them.
ADB_COLUMNS = ["ADB_ADB", "FileName", "Name", "DWORD1", "DWORD2", "FLOAT3", "FLOAT4", "FLOAT5"]
ANM_COLUMNS = (["ADB_ANM", "ADB_ADB", "Name", "DWORD1"]
               + ["DWORD%d_%d" % (word, field) for word in (2, 3) for field in range(1, 6)]
               + ["DWORD4", "DWORD5", "FLOAT6"] + ["DWORD%d" % n for n in range(7, 19)])
_TEXT = {"FileName", "Name"}
_FLOATS = {"FLOAT3", "FLOAT4", "FLOAT5", "FLOAT6"}


class Error(Exception):
    """A folder or one of its files could not be read in full."""


class FolderNotListed(Error, OSError):
    """The folder could not be listed (it is missing, or no folder)."""


class FileNotOpened(Error, OSError):
    """A file of the folder could not be opened (a folder, a FIFO, no permission)."""


class FileNotRead(Error, OSError):
    """A file of the folder could not be read to its end (an I/O error)."""


class FileCutShort(Error, ValueError):
    """A file holds fewer complete records than its header announces."""

    def __init__(self, message, filename, records_announced, records_held):
        super().__init__(message)
        self.filename = filename
        self.records_announced = records_announced
        self.records_held = records_held


_ERRORS = {"listing": FolderNotListed, "open": FileNotOpened, "read": FileNotRead}


def read_columns(folder, *, file_names="text", names="latin-1"):
    """The two tables of folder as two dicts of NumPy arrays, column by column."""
    if file_names not in ("text", "latin-1", "bytes"):
        raise ValueError("file_names must be 'text', 'latin-1' or 'bytes', not %r" % (file_names,))
    if names not in ("latin-1", "bytes"):
        raise ValueError("names must be 'latin-1' or 'bytes', not %r" % (names,))
    path = os.fsencode(os.fspath(folder))
    result = _kestrum.read(path, file_names, names)
    if len(result) == 2:
        return result
    kind, code, message, name, announced, held = result
    filename = os.fsdecode(name)
    if kind == "cut":
        raise FileCutShort(message, filename, announced, held)
    error = _ERRORS[kind](code, message, filename)
    # OSError(errno, strerror, filename) reads as "[Errno n] message: 'name'".
    return _raise(error)


def _raise(error):
    raise error


def read(folder, *, file_names="text", names="latin-1"):
    """The two tables of folder, ADB_ADB and ADB_ANM, as two pandas DataFrames."""
    import pandas as pd

    adb, anm = read_columns(folder, file_names=file_names, names=names)
    return _frame(pd, adb, ADB_COLUMNS), _frame(pd, anm, ANM_COLUMNS)


def _frame(pd, columns, order):
    frame = pd.DataFrame({name: columns[name] for name in order}, columns=order, copy=False)
    return frame
