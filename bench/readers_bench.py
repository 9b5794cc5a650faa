#!/usr/bin/python3
"""The readers against the CSV route, side by side in one run: kestrum.read
against `Kestrum u` followed by the guide's pandas recipe, and the DuckDB
table functions read_adb and read_anm against `Kestrum u` followed by the
guide's iconv and DuckDB recipe, on the wide folder (20,000 files of 10
records) and on 100 files of 10,000 records, in turns; the time of each
route (every process it starts, from its start) and its peak memory (the
largest of its processes'). Exits 1 when a target does not hold:

  kestrum.read: at most half the time, and at most 0.6 of the peak memory, of
                Kestrum u plus the pandas recipe;
  read_adb and read_anm together: at most half the time of Kestrum u plus
                iconv and the DuckDB recipe.

    bench/readers_bench.py --kestrum build/Kestrum --python build-readers/python \\
        --extension build-readers/kestrum.duckdb_extension [--rounds 5] [--dir DIR]

DuckDB's part needs Node.js and DuckDB's Node package on NODE_PATH (tests/node
pins it); without them it says so and judges nothing.
"""
import argparse
import os
import pathlib
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
GUIDE = (ROOT / "docs" / "guide.md").read_text(encoding="utf-8")


def recipe(name):
    marker = "<!-- recipe: %s -->\n```" % name
    at = GUIDE.index(marker)
    begin = GUIDE.index("\n", at + len(marker)) + 1
    return GUIDE[begin:GUIDE.index("```", begin)]


def make_corpus(folder, files, records, seed):
    folder.mkdir(parents=True)
    rng = random.Random(seed)
    for f in range(files):
        body = [struct.pack("<16sIIIIII12I", bytes(rng.randrange(32, 127) for _ in range(rng.randrange(1, 17))),
                            *(rng.getrandbits(32) for _ in range(6)), *(rng.getrandbits(32) for _ in range(12)))
                for _ in range(records)]
        head = struct.pack("<4si16siiIII", b"ADB\0", records, b"anim%05d" % f, f, -f,
                           *(rng.getrandbits(32) for _ in range(3)))
        (folder / ("anim%05d.adb" % f)).write_bytes(head + b"".join(body))


def measure(command, cwd, env=None):
    """Runs command; its wall time, from its start to its end, and its own
    peak resident memory in KiB (as wait4 tells it of this one child)."""
    began = time.monotonic()
    child = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    took = time.monotonic() - began
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit("%s failed: %s" % (command[0], err.decode(errors="replace")))
    return took, usage.ru_maxrss


DUCKDB_NODE = r"""
const { DuckDBInstance } = require('@duckdb/node-api');
const { readFileSync } = require('node:fs');
(async () => {
const db = await DuckDBInstance.create(':memory:', { allow_unsigned_extensions: 'true' });
const c = await db.connect();
const [mode, arg] = process.argv.slice(2);
if (mode === 'recipe') {
  await c.run(readFileSync(arg, 'utf8'));
} else {
  await c.run(`LOAD '${process.env.KESTRUM_DUCKDB_EXTENSION}'`);
  await c.run(`CREATE TABLE adb_adb AS SELECT * FROM read_adb('${arg}')`);
  await c.run(`CREATE TABLE adb_anm AS SELECT * FROM read_anm('${arg}')`);
}
const r = await c.runAndReadAll('SELECT (SELECT count(*) FROM adb_adb), (SELECT count(*) FROM adb_anm)');
})().catch((e) => { console.error(e.message); process.exit(1); });
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kestrum", required=True)
    parser.add_argument("--python", required=True, help="the folder that holds the module kestrum")
    parser.add_argument("--extension", default="")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--dir")
    args = parser.parse_args()
    kestrum_program = os.path.abspath(args.kestrum)
    scratch = pathlib.Path(args.dir or tempfile.mkdtemp(prefix="kestrum-readers-"))
    scratch.mkdir(parents=True, exist_ok=True)
    corpora = {"wide": (20000, 10), "deep": (100, 10000)}
    for name, (files, records) in corpora.items():
        if not (scratch / name).exists():
            make_corpus(scratch / name, files, records, seed=len(name))
    env = dict(os.environ, PYTHONPATH=os.path.abspath(args.python))
    pandas_recipe = recipe("pandas")
    duckdb = bool(args.extension) and shutil.which("node") is not None and subprocess.run(
        ["node", "-e", "require('@duckdb/node-api')"], capture_output=True).returncode == 0
    if duckdb:
        env["KESTRUM_DUCKDB_EXTENSION"] = os.path.abspath(args.extension)
        node_script = scratch / "duckdb.cjs"
        node_script.write_text(DUCKDB_NODE)
    print("Kestrum %s\nmodule  %s\nrounds  %d, in turns, nproc %d" % (kestrum_program, args.python, args.rounds,
                                                                      os.cpu_count()))
    failed = False
    for name in corpora:
        folder = scratch / name
        work = scratch / ("work-" + name)
        work.mkdir(exist_ok=True)
        (work / "recipe.sql").write_text(recipe("duckdb-sql"))
        routes = {
            "csv+pandas": lambda: [measure([kestrum_program, "u", str(folder)], work),
                                   measure([sys.executable, "-c", pandas_recipe], work, env)],
            "kestrum.read": lambda: [measure([sys.executable, "-c", "import kestrum\nadb, anm = kestrum.read(%r)\n" % str(folder)],
                                              work, env)],
        }
        if duckdb:
            routes["csv+duckdb"] = lambda: [measure([kestrum_program, "u", str(folder)], work),
                                            measure(["sh", "-c", recipe("duckdb-convert")], work),
                                            measure(["node", str(node_script), "recipe", "recipe.sql"], work, env)]
            routes["read_adb+read_anm"] = lambda: [measure(["node", str(node_script), "extension", str(folder)], work, env)]
        results = {route: [] for route in routes}
        order = list(routes)
        for round_ in range(args.rounds + 1):
            turn = order if round_ % 2 == 0 else order[::-1]
            for route in turn:
                parts = routes[route]()
                if round_ > 0:  # the first is a warm-up
                    results[route].append((sum(t for t, _ in parts), max(m for _, m in parts)))
        median = {route: statistics.median(t for t, _ in r) for route, r in results.items()}
        peak = {route: max(m for _, m in r) for route, r in results.items()}
        for route in routes:
            print("%-5s %-18s %7.3f s  peak %8d KiB" % (name, route, median[route], peak[route]))
        time_ratio = statistics.median(a[0] / b[0] for a, b in zip(results["kestrum.read"], results["csv+pandas"]))
        memory_ratio = peak["kestrum.read"] / peak["csv+pandas"]
        print("  kestrum.read / (Kestrum u + pandas): time %.3f (target <= 0.5), peak memory %.3f (target <= 0.6)"
              % (time_ratio, memory_ratio))
        failed = failed or time_ratio > 0.5 or memory_ratio > 0.6
        if duckdb:
            ratio = statistics.median(a[0] / b[0] for a, b in zip(results["read_adb+read_anm"], results["csv+duckdb"]))
            print("  read_adb + read_anm / (Kestrum u + iconv + DuckDB): time %.3f (target <= 0.5)" % ratio)
            failed = failed or ratio > 0.5
        else:
            print("  DuckDB: no extension, Node.js or DuckDB's Node package here; nothing judged")
    print("targets: " + ("a target does not hold" if failed else "hold"))
    if not args.dir:
        shutil.rmtree(scratch)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
