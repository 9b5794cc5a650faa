"""The Python module and the DuckDB table functions against the command line:
each folder of a table of cases is converted by Kestrum and read back with
the guide's own recipes (pandas; iconv and DuckDB), and read directly by
kestrum.read and by read_adb/read_anm; the two must agree cell for cell and,
for the floats, bit for bit. The folders are made here from values.

Run with the module importable (PYTHONPATH=<build>/python) and
KESTRUM_PROGRAM=<build>/Kestrum; the DuckDB tests also need
KESTRUM_DUCKDB_EXTENSION=<build>/kestrum.duckdb_extension, Node.js and
DuckDB's Node package on NODE_PATH (tests/node pins it), and skip, saying
so, where those are missing.
"""
import errno
import json
import math
import os
import pathlib
import random
import shutil
import signal
import struct
import subprocess
import sys
import time

import numpy as np
import pandas as pd
import pytest

import kestrum

ROOT = pathlib.Path(__file__).resolve().parents[2]
GUIDE = (ROOT / "docs" / "guide.md").read_text(encoding="utf-8")
PROGRAM = os.environ.get("KESTRUM_PROGRAM", "")
EXTENSION = os.environ.get("KESTRUM_DUCKDB_EXTENSION", "")


def recipe(name):
    """The fenced block of the guide right after <!-- recipe: name -->."""
    marker = "<!-- recipe: %s -->\n```" % name
    at = GUIDE.index(marker)
    begin = GUIDE.index("\n", at + len(marker)) + 1
    return GUIDE[begin:GUIDE.index("```", begin)]


# Files from values: the 44-byte header, the 88-byte records (floats given as
# their bit patterns where a test wants NaN payloads).
def f32(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def header(count, name=b"", dword1=0, dword2=0, floats=(0, 0, 0)):
    return struct.pack("<4si16siiIII", b"ADB\0", count, name, dword1, dword2, *floats)


def record(name=b"", dword1=0, dword2=0, dword3=0, dword4=0, dword5=0, float6=0, trailing=(0,) * 12):
    return struct.pack("<16sIIIIII12I", name, dword1, dword2, dword3, dword4, dword5, float6, *trailing)


def adb_file(records, **fields):
    return header(len(records), **fields) + b"".join(records)


FLOAT_BITS = [f32(v) for v in (0.0, -0.0, 1.0, 0.5, 30.0, math.pi, 1e6, 123456.0, 1234567.0, 1e-5, 1e-4, 3.4e38,
                                1.4e-45, 1.17549435e-38, -2.5, 65504.0, 0.1, 1 / 3)]
FLOAT_BITS += [0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00000, 0x7F800001, 0x7FBFFFFF, 0xFFFFFFFF, 0x00000001,
               0x807FFFFF]


def write(folder, files):
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in files.items():
        path = folder / os.fsdecode(name) if isinstance(name, bytes) else folder / name
        if isinstance(name, bytes):
            path = os.path.join(os.fsencode(folder), name)
            with open(path, "wb") as f:
                f.write(data)
        else:
            path.write_bytes(data)


def samples(folder):
    folder.mkdir(parents=True)
    for name in ("idle.adb", "run.adb", "walk.adb"):
        shutil.copy(ROOT / "examples" / name, folder / name)


def hostile_names(folder):
    files = {}
    # Every byte but NUL and '/' in a file name, some names that are no UTF-8.
    for start in range(1, 256, 32):
        raw = bytes(b for b in range(start, min(start + 32, 256)) if b not in (0, 0x2F, 0x2E))
        files[raw + b".adb"] = adb_file([record(name=b"r")], name=b"x")
    files[b"\xe9t\xe9.adb"] = adb_file([record()])               # Latin-1 bytes: no UTF-8
    files["été.adb".encode()] = adb_file([record()])               # UTF-8
    files[b"run, fast.adb"] = adb_file([record(name=b'a,"b"\n\r')])
    files[b"multi.dot.name.adb"] = adb_file([], name=b"\x80\x9f\xff")
    files[b".adb"] = adb_file([record(name=bytes(range(1, 17)))])  # a base name that is empty
    names = [bytes([b]) for b in range(1, 256)]
    files[b"names.adb"] = adb_file([record(name=n * 16) for n in names] + [record(name=n) for n in names],
                                   name=b"\x00after-nul")
    write(folder, files)


def every_float(folder):
    records = [record(float6=bits, dword1=i) for i, bits in enumerate(FLOAT_BITS)]
    files = {"floats.adb": adb_file(records, floats=(FLOAT_BITS[2], FLOAT_BITS[9], FLOAT_BITS[20]))}
    for i in range(0, len(FLOAT_BITS) - 2, 3):
        files["h%02d.adb" % i] = adb_file([], floats=tuple(FLOAT_BITS[i:i + 3]))
    write(folder, files)


def short_and_odd(folder):
    write(folder, {
        "a.adb": adb_file([record(dword1=1)]),
        "b.adb": b"ADB\0" + b"\x01" * 16,               # too short for a header: no row, its number used
        "c.adb": header(-1, name=b"neg") + record(),     # no record announced
        "d.adb": header(0),
        "e.adb": adb_file([record(dword1=5)]) + b"trailing bytes count for nothing",
        "f.adb": b"",
        "G.ADB": adb_file([record(dword1=7)]),           # upper case: matched as any .adb
        "notes.txt": b"not an .adb file",
    })
    (folder / "sub.d").mkdir()
    (folder / "sub.d" / "z.adb").write_bytes(adb_file([record()]))  # subfolders are not searched


def random_records(folder):
    rng = random.Random(45)
    files = {}
    for f in range(12):
        records = [record(name=bytes(rng.randrange(256) for _ in range(16)), dword1=rng.getrandbits(32),
                          dword2=rng.getrandbits(32), dword3=rng.getrandbits(32), dword4=rng.getrandbits(32),
                          dword5=rng.getrandbits(32), float6=rng.getrandbits(32),
                          trailing=tuple(rng.getrandbits(32) for _ in range(12)))
                   for _ in range(rng.randrange(0, 300))]
        files["r%02d.adb" % f] = adb_file(records, name=bytes(rng.randrange(1, 256) for _ in range(16)),
                                          dword1=rng.getrandbits(31) - 2 ** 30, dword2=-(2 ** 31),
                                          floats=tuple(rng.getrandbits(32) for _ in range(3)))
    write(folder, files)


def many_files(folder):
    """More files than the readers read in one batch on each of their
    threads, some with no row or no record, one of more records than a
    chunk holds: the numbering and the order across batches."""
    rng = random.Random(600)
    files = {}
    for f in range(600):
        if f % 7 == 3:
            files["m%03d.adb" % f] = b"ADB\0" + bytes(f % 40)      # too short: no row, its number used
            continue
        count = 3000 if f == 123 else 0 if f % 11 == 0 else f % 5
        files["m%03d.adb" % f] = adb_file([record(name=b"m%d.%d" % (f, r), dword1=f, dword2=rng.getrandbits(32),
                                                  float6=rng.getrandbits(32)) for r in range(count)],
                                          name=b"h%d" % f, dword1=f, floats=(f32(f / 7), 0, 0))
    write(folder, files)


def empty(folder):
    folder.mkdir()


CASES = {"samples": samples, "hostile names": hostile_names, "every float": every_float,
         "too short and odd": short_and_odd, "random records": random_records, "many files": many_files,
         "empty": empty}


def convert(folder, work):
    """Kestrum's tables of folder in work, read back with the guide's pandas recipe."""
    if not PROGRAM:
        pytest.fail("KESTRUM_PROGRAM names no program")
    work.mkdir(parents=True, exist_ok=True)
    run = subprocess.run([PROGRAM, "u", os.fsencode(folder)], cwd=work, capture_output=True)
    assert run.returncode == 0, run.stderr
    scope = {}
    here = os.getcwd()
    os.chdir(work)
    try:
        exec(recipe("pandas"), scope)
    finally:
        os.chdir(here)
    return scope["adb"], scope["anm"]


def expect_same(got, want):
    assert list(got.columns) == list(want.columns)
    assert list(got.dtypes) == list(want.dtypes), (got.dtypes, want.dtypes)
    assert len(got) == len(want)
    for column in want.columns:
        g, w = got[column].to_numpy(), want[column].to_numpy()
        if w.dtype == np.float64:
            assert np.array_equal(g.view(np.int64), w.view(np.int64)), column
        else:
            assert list(g) == list(w), column


@pytest.mark.parametrize("case", CASES)
def test_frames_hold_what_the_tables_hold(case, tmp_path):
    folder = tmp_path / "in"
    CASES[case](folder)
    want_adb, want_anm = convert(folder, tmp_path / "work")
    adb, anm = kestrum.read(folder, file_names="latin-1")
    expect_same(adb, want_adb)
    expect_same(anm, want_anm)
    # The file system's text by default; the bytes raw where asked; the same
    # from a str, a bytes and a path.
    text_adb, _ = kestrum.read(str(folder))
    assert list(text_adb["FileName"]) == [os.fsdecode(n.encode("latin-1")) for n in want_adb["FileName"]]
    raw_adb, raw_anm = kestrum.read(os.fsencode(folder), file_names="bytes", names="bytes")
    assert list(raw_adb["FileName"]) == [n.encode("latin-1") for n in want_adb["FileName"]]
    assert list(raw_anm["Name"]) == [n.encode("latin-1") for n in want_anm["Name"]]
    # NumPy's arrays without pandas, typed alike.
    adb_columns, anm_columns = kestrum.read_columns(folder)
    assert list(adb_columns) == kestrum.ADB_COLUMNS and list(anm_columns) == kestrum.ANM_COLUMNS
    for name, column in {**adb_columns, **anm_columns}.items():
        assert column.dtype == (object if name in ("FileName", "Name") else
                                np.float64 if name.startswith("FLOAT") else np.int64), name


def test_an_empty_folder_gives_empty_frames_of_the_same_types(tmp_path):
    adb, anm = kestrum.read(tmp_path)
    assert len(adb) == 0 and len(anm) == 0
    assert [str(t) for t in adb.dtypes] == ["int64", "object", "object", "int64", "int64"] + ["float64"] * 3
    assert str(anm.dtypes["FLOAT6"]) == "float64" and str(anm.dtypes["DWORD18"]) == "int64"


def test_failures_raise_an_exception_naming_the_file_and_give_no_table(tmp_path):
    good = adb_file([record(dword1=1)])
    fifo = tmp_path / "fifo"
    fifo.mkdir()
    write(fifo, {"a.adb": good})
    os.mkfifo(fifo / "b.adb")
    folder = tmp_path / "folder"
    write(folder, {"a.adb": good})
    (folder / "b.adb").mkdir()
    cut = tmp_path / "cut"
    write(cut, {"a.adb": good, "b.adb": header(3) + record() + record(), "c.adb": good})
    cases = [
        (tmp_path / "missing", kestrum.FolderNotListed, errno.ENOENT, str(tmp_path / "missing")),
        (tmp_path / "cut" / "a.adb", kestrum.FolderNotListed, errno.ENOTDIR, str(tmp_path / "cut" / "a.adb")),
        (folder, kestrum.FileNotOpened, errno.EISDIR, "b.adb"),
        (fifo, kestrum.FileNotOpened, errno.EINVAL, "b.adb"),
    ]
    for path, kind, code, name in cases:
        with pytest.raises(kind) as caught:
            kestrum.read(path)
        assert isinstance(caught.value, OSError) and isinstance(caught.value, kestrum.Error)
        assert caught.value.errno == code, (path, caught.value)
        assert caught.value.filename == name
        assert name in str(caught.value)
    with pytest.raises(kestrum.FileCutShort) as caught:
        kestrum.read(cut)
    assert isinstance(caught.value, ValueError)
    assert caught.value.filename == "b.adb"
    assert (caught.value.records_announced, caught.value.records_held) == (3, 2)
    assert str(caught.value) == "b.adb: its header gives 3 records, the file holds 2"
    for bad in ({"file_names": "utf-8"}, {"names": "text"}):
        with pytest.raises(ValueError):
            kestrum.read(tmp_path, **bad)


def test_ctrl_c_raises_keyboard_interrupt_within_half_a_second(tmp_path):
    """On storage that waits (a FUSE view that makes every call wait), a
    Ctrl+C in the middle of the reading is a KeyboardInterrupt at once."""
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        skip("no /dev/fuse to mount the slow view with")
    try:
        import fusepy  # noqa: F401
    except ImportError:
        skip("no FUSE for Python here (Debian: python3-fusepy and fuse3)")
    folder = tmp_path / "in"
    write(folder, {"f%03d.adb" % i: adb_file([record(dword1=i)]) for i in range(400)})
    view = tmp_path / "view"
    view.mkdir()
    server = subprocess.Popen([sys.executable, str(ROOT / "tests" / "slow_fs.py"), str(folder), str(view),
                               "--delay", "0.1"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(2000):
            if os.path.ismount(view):
                break
            time.sleep(0.005)
        else:
            skip("the slow view could not be mounted")
        code = ("import kestrum, sys, time\n"
                "try:\n"
                "    kestrum.read(sys.argv[1])\n"
                "    print('read', flush=True)\n"
                "except KeyboardInterrupt:\n"
                "    print('interrupted %.3f' % time.monotonic(), flush=True)\n")
        child = subprocess.Popen([sys.executable, "-c", code, str(view)], stdout=subprocess.PIPE, text=True,
                                 env={**os.environ})
        time.sleep(1.0)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=30)
        assert out.startswith("interrupted"), out
        assert float(out.split()[1]) - sent < 0.5, out
    finally:
        subprocess.run(["fusermount3", "-u", str(view)], capture_output=True)
        server.wait(timeout=30)


# DuckDB, through its Node package: the tables function's rows, and the
# guide's recipe's over the program's tables, each dumped as JSON (doubles
# as their bits, text as its code points).
DUMP = r"""
const { DuckDBInstance } = require('@duckdb/node-api');
const { readFileSync } = require('node:fs');
(async () => {
const db = await DuckDBInstance.create(':memory:', { allow_unsigned_extensions: 'true' });
const c = await db.connect();
const [mode, arg, rest = ''] = process.argv.slice(2);
const out = {};
const tables = mode === 'extension'
  ? (await c.run(`LOAD '${process.env.KESTRUM_DUCKDB_EXTENSION}'`),
     { adb: `SELECT * FROM read_adb('${arg}') ${rest}`, anm: `SELECT * FROM read_anm('${arg}') ${rest}` })
  : (await c.run(readFileSync(arg, 'utf8')), { adb: 'SELECT * FROM adb_adb', anm: 'SELECT * FROM adb_anm' });
for (const [name, query] of Object.entries(tables)) {
  try {
    const r = await c.runAndReadAll(query);
    const types = r.columnTypes().map(String);
    out[name] = { columns: r.columnNames(), types, rows: r.getRowsJS().map((row) => row.map((v, i) => {
      if (v === null) return null;
      if (types[i] === 'DOUBLE') { const d = new DataView(new ArrayBuffer(8)); d.setFloat64(0, v); return 'd' + d.getBigUint64(0).toString(16); }
      if (typeof v === 'bigint') return v.toString();
      return [...String(v)].map((ch) => ch.codePointAt(0));
    })) };
  } catch (e) { out[name] = { error: e.message }; }
}
process.stdout.write(JSON.stringify(out));
})().catch((e) => { console.error(e.message); process.exit(1); });
"""


def skip(reason):
    """A test that cannot run here skips, but not in CI, which has every tool."""
    if os.environ.get("CI") == "true":
        pytest.fail(reason + ", in CI")
    pytest.skip(reason)


def duckdb_or_skip():
    if not EXTENSION or not os.path.exists(EXTENSION):
        skip("KESTRUM_DUCKDB_EXTENSION names no extension (configure with -DKESTRUM_DUCKDB=ON)")
    if shutil.which("node") is None or subprocess.run(["node", "-e", "require('@duckdb/node-api')"],
                                                      capture_output=True).returncode != 0:
        skip("DuckDB's Node package is not here (npm ci --ignore-scripts --prefix tests/node, then NODE_PATH)")


def duckdb_dump(tmp_path, mode, arg, cwd, rest=""):
    """The two tables as JSON; rest follows each query of the extension's."""
    script = tmp_path / "dump.cjs"
    script.write_text(DUMP)
    run = subprocess.run(["node", str(script), mode, str(arg), rest], cwd=cwd, capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)


@pytest.mark.parametrize("case", [c for c in CASES if c != "empty"])
def test_duckdb_table_functions_give_what_the_guides_recipe_gives(case, tmp_path):
    duckdb_or_skip()
    folder = tmp_path / "in"
    CASES[case](folder)
    work = tmp_path / "work"
    work.mkdir()
    run = subprocess.run([PROGRAM, "u", os.fsencode(folder)], cwd=work, capture_output=True)
    assert run.returncode == 0, run.stderr
    subprocess.run(["sh", "-c", recipe("duckdb-convert")], cwd=work, check=True)
    (work / "recipe.sql").write_text(recipe("duckdb-sql"))
    want = duckdb_dump(tmp_path, "recipe", "recipe.sql", work)
    got = duckdb_dump(tmp_path, "extension", folder, work)
    for table in ("adb", "anm"):
        assert "error" not in got[table], got[table]
        assert got[table]["columns"] == want[table]["columns"]
        assert set(got[table]["types"]) <= {"BIGINT", "DOUBLE", "VARCHAR"}
        assert got[table]["types"] == want[table]["types"], (got[table]["types"], want[table]["types"])
        assert got[table]["rows"] == want[table]["rows"]


def test_duckdb_table_functions_name_the_file_that_stops_them(tmp_path):
    duckdb_or_skip()
    cut = tmp_path / "cut"
    write(cut, {"a.adb": adb_file([record()]), "b.adb": header(3) + record() + record()})
    folder = tmp_path / "folder"
    write(folder, {"a.adb": adb_file([record()])})
    (folder / "b.adb").mkdir()
    for path, message in ((cut, "b.adb: its header gives 3 records, the file holds 2"),
                          (folder, "cannot open b.adb: it is a directory"),
                          (tmp_path / "missing", "cannot list the folder")):
        got = duckdb_dump(tmp_path, "extension", path, tmp_path)
        for table in ("adb", "anm"):
            assert message in got[table].get("error", ""), got[table]
    # Of two files that stop the reading, in batches that different threads
    # read, the first in order is named, though the thread of the later one
    # meets it long before (the first comes after a large file); the rows
    # before it are no answer.
    many = tmp_path / "many"
    files = {"f%03d.adb" % f: adb_file([record()] * (f % 3)) for f in range(400)}
    files["f064.adb"] = adb_file([record(dword1=r) for r in range(100000)])
    files["f120.adb"] = header(5) + record()
    files["f128.adb"] = header(9)
    write(many, files)
    got = duckdb_dump(tmp_path, "extension", many, tmp_path)
    for table in ("adb", "anm"):
        assert "f120.adb: its header gives 5 records, the file holds 1" in got[table].get("error", ""), got[table]
    (many / "f120.adb").unlink()
    got = duckdb_dump(tmp_path, "extension", many, tmp_path)
    for table in ("adb", "anm"):
        assert "f128.adb: its header gives 9 records, the file holds 0" in got[table].get("error", ""), got[table]
    # A query that takes only some rows ends the reading there.
    (many / "f128.adb").unlink()
    got = duckdb_dump(tmp_path, "extension", many, tmp_path, "LIMIT 3")
    assert [row[0] for row in got["adb"]["rows"]] == ["1", "2", "3"]
    assert [row[:2] for row in got["anm"]["rows"]] == [["1", "2"], ["1", "3"], ["2", "3"]]
    # An empty folder: no rows, the columns typed all the same.
    (tmp_path / "empty").mkdir()
    got = duckdb_dump(tmp_path, "extension", tmp_path / "empty", tmp_path)
    assert got["adb"]["rows"] == [] and got["adb"]["types"][5] == "DOUBLE"
    assert got["anm"]["rows"] == [] and got["anm"]["types"][0] == "BIGINT"
