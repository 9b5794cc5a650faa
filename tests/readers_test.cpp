// The tools people read CSV with, run with the guide's recipes, taken out of
// the guide itself, on tables whose names are as awkward as names get. Every
// cell that a tool ends up with is compared with the cell as written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/csv_parse.h"
#include "tests/end_to_end.h"
#include "tests/testing.h"

namespace kestrum::testing {
namespace {

// A block of the guide: the fenced block right after "<!-- recipe: name -->".
std::string recipe(const std::string& name) {
  const std::string guide = testing::readFile(std::string(KESTRUM_SOURCE_DIR) + "/docs/guide.md");
  const std::string marker = "<!-- recipe: " + name + " -->\n```";
  const std::size_t at = guide.find(marker);
  if (at == std::string::npos) return "";
  const std::size_t begin = guide.find('\n', at + marker.size()) + 1;
  return guide.substr(begin, guide.find("```", begin) - begin);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// A cell as a tool holds it, framed by the dumpers below: a tag, then the
// payload. s: text, its characters as bytes (each below 256); x: text as hex
// digits of its bytes; i: an integer in decimal; d: a double as the 16 hex
// digits of its bits; z: nothing (an empty cell).
struct Cell {
  char tag = 'z';
  std::string payload;
};
using Table = std::vector<std::vector<Cell>>;

// Tables separated by 0x1d, rows by 0x1e, cells by 0x1f.
std::vector<Table> undump(const std::string& text) {
  std::vector<Table> tables(1);
  std::vector<Cell> row;
  std::string cell;
  bool any = false;
  const auto endCell = [&] {
    if (!cell.empty()) row.push_back(Cell{cell[0], cell.substr(1)});
    cell.clear();
  };
  const auto endRow = [&] {
    endCell();
    if (!row.empty() || any) tables.back().push_back(row);
    row.clear();
    any = false;
  };
  for (const char c : text) {
    if (c == '\x1f') {
      endCell();
      any = true;
    } else if (c == '\x1e') {
      endRow();
    } else if (c == '\x1d') {
      endRow();
      tables.emplace_back();
    } else {
      cell += c;
    }
  }
  endRow();
  return tables;
}

std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (const unsigned char b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

std::string doubleBits(const std::string& text) {
  const auto bits = enc::bitCast<std::uint64_t>(std::strtod(text.c_str(), nullptr));
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
  return hex;
}

bool isInteger(const std::string& text) {
  if (text.empty()) return false;
  for (std::size_t i = text[0] == '-' ? 1 : 0; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return text != "-";
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// What a tool is documented to make of the numbers: the text as written (or
// that number), numbers of the column's type (an integer or a double; a
// float column's as a double), or numbers as a spreadsheet holds them:
// doubles, nan, inf and -inf as text, -0 as 0.
enum class Numbers { kAsTextOrNumber, kTyped, kAsSpreadsheet };

bool isSpecialFloat(const std::string& text) { return text == "nan" || text == "inf" || text == "-inf"; }

// Why the cell a tool holds is not the cell written; empty when it is. A
// name must arrive as text; a number as numbers says.
std::string mismatch(const Cell& got, const std::string& written, bool name, Numbers numbers = Numbers::kAsTextOrNumber,
                     bool floatColumn = false) {
  if (!name && numbers == Numbers::kAsSpreadsheet) {
    if (isSpecialFloat(written)) {
      return got.tag == 's' && got.payload == written ? "" : "not the text " + written;
    }
    if (written == "-0") return got.tag == 'd' && got.payload == doubleBits("0") ? "" : "not the double 0";
  }
  if (!name && numbers != Numbers::kAsTextOrNumber) {
    const bool typed = floatColumn ? got.tag == 'd' : got.tag == 'i' || (numbers == Numbers::kAsSpreadsheet && got.tag == 'd');
    if (!typed) return std::string("a number arrived as ") + (got.tag == 's' ? "text" : "another type");
  }
  std::string text;
  switch (got.tag) {
    case 's': text = got.payload; break;
    case 'x': text = written.empty() && got.payload.empty() ? "" : got.payload == hexOf(written) ? written : "\x01"; break;
    case 'z': text = ""; break;
    case 'i':
      if (name) return "a name arrived as the number " + got.payload;
      return isInteger(written) && got.payload == written ? "" : "the integer " + got.payload;
    case 'd':
      if (name) return "a name arrived as a number";
      return got.payload == doubleBits(written) ? "" : "the double with bits " + got.payload;
    default: return std::string("a cell tagged ") + got.tag;
  }
  if (text == written) return "";
  return "\"" + text + "\"";
}

// Reads CSV into the cells of a dump: text as written, the trailing comma's
// empty field dropped where the header has none.
Table cellsOfCsv(const std::string& text) {
  Table table;
  const Rows rows = parseCsv(text);
  for (const auto& row : rows) {
    std::vector<Cell> cells;
    for (const std::string& value : row) cells.push_back(Cell{'s', value});
    table.push_back(cells);
  }
  return table;
}

// UTF-8 as the characters' numbers, each taken as a byte (all below 256).
std::string latin1OfUtf8(const std::string& utf8) {
  std::string bytes;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      bytes += static_cast<char>(b);
    } else if ((b & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      const unsigned code = (b & 0x1Fu) << 6 | (static_cast<unsigned char>(utf8[++i]) & 0x3Fu);
      bytes += code < 256 ? static_cast<char>(code) : '\x01';
    } else {
      bytes += '\x01';
    }
  }
  return bytes;
}

class Readers : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    std::vector<std::string> names = {"007", "001", "1e5", "NA", "null", "nan", "TRUE", "", "=1+1", "-2",
                                      " lead", "trail ", "a,b", "q\"q", "l\nf", "c\rr", "cr\r\nlf"};
    for (int b = 0x80; b <= 0xFF; b += 16) {
      std::string high;
      for (int i = 0; i < 16; ++i) high += static_cast<char>(b + i);
      names.push_back(high);
    }
    // Every float column holds the values that are not plain numbers: nan,
    // inf, -inf and -0, besides the largest float and a small one.
    const float floats[] = {3.40282e+38f, 1e-5f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), -0.0f};
    std::vector<enc::RecordValues> records;
    for (std::size_t i = 0; i < names.size(); ++i) {
      enc::RecordValues r = recordWith(static_cast<std::uint32_t>(i) * 4000000001u);
      r.name = names[i];
      r.dword2 = 0xFFFFFFFFu;
      r.float6 = floats[i % 6];
      records.push_back(r);
    }
    enc::HeaderValues header;
    header.name = "NA";
    header.dword1 = -2;
    header.float3 = 3.40282e+38f;
    header.float4 = 0.1f;
    writeAdb("001.adb", enc::encodeFile(header, records));
    header.name = "\x81\x8D\x8F\x90\x9D";
    writeAdb("NA.adb", enc::encodeFile(header, {recordWith(7)}));
    header.name = "007";
    // The host keeps the name in UTF-8.
    writeAdb("\xC3\xA9t\xC3\xA9.adb", enc::encodeFile(header, {recordWith(8)}));
    // Files without records, whose headers bring the four into each float column.
    for (int k = 0; k < 4; ++k) {
      enc::HeaderValues specials;
      specials.name = "S";
      specials.float3 = floats[2 + k % 4];
      specials.float4 = floats[2 + (k + 1) % 4];
      specials.float5 = floats[2 + (k + 2) % 4];
      writeAdb("f" + std::to_string(k) + ".adb", enc::encodeFile(specials, {}));
    }
    ASSERT_EQ(unpack().status, 0);
    for (const char* name : {"ADB_ADB.csv", "ADB_ANM.csv"}) {
      Table cells = cellsOfCsv(table(name));
      for (std::size_t r = 1; r < cells.size(); ++r) {
        ASSERT_EQ(cells[r].back().payload, "") << "each row ends in a comma";
        cells[r].pop_back();
      }
      written_.push_back(cells);
    }
    // The tables hold the names as they were given.
    ASSERT_EQ(written_[1].size(), names.size() + 3);
    for (std::size_t i = 0; i < names.size(); ++i) ASSERT_EQ(written_[1][i + 1][2].payload, names[i]) << i;
  }

  // Runs a shell command line in the work directory.
  RunResult shell(const std::string& line, RunOptions options = {}) const {
    options.cwd = work();
    return testing::runCommand({"/bin/sh", "-c", line}, options);
  }
  bool have(const std::string& check) const { return shell(check + " >/dev/null 2>&1").status == 0; }
  // Skips the test when a tool is missing, but fails it in CI, which installs every one.
  void require(const std::string& check, const std::string& what) {
    if (have(check)) return;
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << what << " is missing in CI";
    GTEST_SKIP() << what << " is not installed";
  }

  // The tables a tool holds against those written: every cell, the header
  // lines included. fix turns a written name into what the tool is
  // documented to make of it; numbers says what it makes of the numbers.
  void expectCells(const std::vector<Table>& got, const std::function<std::string(std::string)>& fix = nullptr,
                   Numbers numbers = Numbers::kAsTextOrNumber) {
    ASSERT_EQ(got.size(), 2u);
    for (int t = 0; t < 2; ++t) {
      SCOPED_TRACE(t == 0 ? "ADB_ADB" : "ADB_ANM");
      const Table& want = written_[t];
      ASSERT_EQ(got[t].size(), want.size());
      for (std::size_t r = 0; r < want.size(); ++r) {
        ASSERT_EQ(got[t][r].size(), want[r].size()) << "row " << r;
        for (std::size_t c = 0; c < want[r].size(); ++c) {
          const std::string& column = want[0][c].payload;
          const bool name = r > 0 && (column == "Name" || column == "FileName");
          const std::string written = name && fix ? fix(want[r][c].payload) : want[r][c].payload;
          const bool floatColumn = column.rfind("FLOAT", 0) == 0;
          EXPECT_EQ(mismatch(got[t][r][c], written, name, r > 0 ? numbers : Numbers::kAsTextOrNumber, floatColumn), "")
              << "row " << r << ", column " << column << ", written \"" << want[r][c].payload << "\"";
        }
      }
    }
  }

  std::vector<Table> written_;
};

// Where DuckDB comes from for the tests.
constexpr const char kNoDuckDb[] =
    "DuckDB's Node package is not here (npm ci --prefix tests/node, then NODE_PATH=tests/node/node_modules)";

// The test goes no further when require skipped or failed it.
#define REQUIRE_TOOL(check, what)                 \
  do {                                            \
    require(check, what);                         \
    if (IsSkipped() || HasFailure()) return;      \
  } while (0)

// The Python interpreter that has the module, if any.
std::string pythonWith(const std::string& module) {
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    RunOptions options;
    const RunResult r = testing::runCommand({"/bin/sh", "-c", std::string(python) + " -c 'import " + module + "'"},
                                            options);
    if (r.status == 0) return python;
  }
  return "";
}

const char kPythonDump[] = R"(
import numbers, struct, sys
def cell(v):
    if isinstance(v, str): return b"s" + v.encode("latin-1")
    if isinstance(v, numbers.Integral): return b"i" + str(int(v)).encode()
    return b"d" + struct.pack(">d", float(v)).hex().encode()
def dump(columns, rows):
    return b"\x1e".join(b"\x1f".join(cell(v) for v in row) for row in [list(columns)] + [list(r) for r in rows])
)";

TEST_F(Readers, PythonCsvModuleReadsEveryCell) {
  const std::string python = pythonWith("csv");
  if (python.empty()) GTEST_SKIP() << "no Python";
  const std::string code = recipe("python-csv");
  ASSERT_NE(code, "");
  enc::writeFileBytes(work() + "/recipe.py", code + kPythonDump +
                                                 "sys.stdout.buffer.write(dump(adb_columns, adb) + b'\\x1d' + "
                                                 "dump(anm_columns, anm))\n");
  const RunResult r = shell(python + " -W error recipe.py");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  expectCells(undump(r.out));
}

// The guide's display text for Windows-1252: every one of the 256 byte
// values, read as Latin-1, shows as Windows shows it, and none fails.
TEST(ShownText, EveryByteShowsAsWindows1252WithoutFailing) {
  const std::string python = pythonWith("codecs");
  if (python.empty()) GTEST_SKIP() << "no Python";
  const std::string code = recipe("python-shown");
  ASSERT_NE(code, "");
  testing::TempDir dir;
  enc::writeFileBytes(dir.path() + "/shown.py", code + R"(
import sys
undefined = (0x81, 0x8D, 0x8F, 0x90, 0x9D)
for b in range(256):
    want = chr(b) if b < 0x80 or b > 0x9F or b in undefined else bytes([b]).decode("cp1252")
    got = shown(bytes([b]).decode("latin-1"))
    if got != want: print(hex(b), repr(got), repr(want))
print(len(shown(bytes(range(256)).decode("latin-1"))))
)");
  const RunResult r = testing::runCommand({python, "-W", "error", dir.path() + "/shown.py"}, RunOptions{});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "256\n");
}

TEST_F(Readers, PandasReadsEveryCellAsTextOrNumber) {
  const std::string python = pythonWith("pandas");
  const char* ci = std::getenv("CI");
  if (python.empty() && ci != nullptr && std::string(ci) == "true") FAIL() << "pandas is missing in CI";
  if (python.empty()) GTEST_SKIP() << "pandas is not installed (Debian: python3-pandas)";
  const std::string code = recipe("pandas");
  ASSERT_NE(code, "");
  enc::writeFileBytes(work() + "/recipe.py",
                      code + kPythonDump +
                          "for frame, names in ((adb, ['FileName', 'Name']), (anm, ['Name'])):\n"
                          "    for column, kind in frame.dtypes.items():\n"
                          "        want = 'object' if column in names else 'float64' if column.startswith('FLOAT') "
                          "else 'int64'\n"
                          "        if str(kind) != want: sys.exit(f'{column} is {kind}, not {want}')\n"
                          "sys.stdout.buffer.write(dump(adb.columns, adb.itertuples(index=False)) + b'\\x1d' + "
                          "dump(anm.columns, anm.itertuples(index=False)))\n");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first run" : "second run");
    const RunResult r = shell(python + " -W error recipe.py");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    expectCells(undump(r.out), nullptr, Numbers::kTyped);
  }
}

// Every cell of one SQLite table, its header line first, as hex of its bytes.
std::string sqliteDump(const Table& written, const std::string& table) {
  std::string select;
  for (const Cell& column : written[0]) {
    if (!select.empty()) select += " || char(31) || ";
    select += "'x' || hex(\"" + column.payload + "\")";
  }
  return "SELECT " + select + " || char(31) || 'x' || hex(_) || char(30) FROM " + table;
}

TEST_F(Readers, SqliteShellImportsEveryCellQuietlyAndAgain) {
  REQUIRE_TOOL("command -v sqlite3", "sqlite3 (Debian: sqlite3)");
  const std::string import = recipe("sqlite");
  ASSERT_NE(import, "");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first run" : "second run");
    const RunResult r = shell(import);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    std::vector<Table> got;
    for (int t = 0; t < 2; ++t) {
      const std::string name = t == 0 ? "ADB_ADB" : "ADB_ANM";
      const RunResult query = testing::runCommand(
          {"sqlite3", work() + "/anims.db", ".mode list", ".headers off", sqliteDump(written_[t], name)}, RunOptions{});
      EXPECT_EQ(query.err, "");
      // Each row is hex digits, so the shell's own line end after it is the only one.
      Table table = undump(replaceAll(query.out, "\x1e\n", "\x1e")).at(0);
      // The header line, and the last column "_" that is empty in every row.
      for (std::vector<Cell>& row : table) {
        ASSERT_FALSE(row.empty());
        EXPECT_EQ(row.back().payload, "");
        row.pop_back();
      }
      std::vector<Cell> header;
      for (const Cell& column : written_[t][0]) header.push_back(Cell{'s', column.payload});
      table.insert(table.begin(), header);
      got.push_back(table);
    }
    expectCells(got);
  }
}

TEST_F(Readers, MillerKeepsEveryCellButTheCrOfACrLf) {
  REQUIRE_TOOL("command -v mlr", "Miller (Debian: miller)");
  const std::vector<std::string> lines = linesOf(recipe("miller"));
  ASSERT_EQ(lines.size(), 2u);
  // Its one documented loss: a CR LF inside a name arrives as LF.
  const auto crLfAsLf = [](std::string name) { return replaceAll(name, "\r\n", "\n"); };
  const RunResult csv = shell(lines[0]);
  EXPECT_EQ(csv.status, 0);
  EXPECT_EQ(csv.err, "");
  const RunResult json = shell(lines[1]);
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.err, "");
  // No value is taken for a number: every one is a JSON string.
  EXPECT_EQ(json.out.find("\": \"") != std::string::npos, true);
  for (const std::string& line : linesOf(json.out)) {
    const std::size_t colon = line.find("\": ");
    if (colon != std::string::npos) {
      EXPECT_EQ(line[colon + 3], '"') << line;
    }
  }
  Table adb;
  for (const auto& row : testing::parseMillerJson(json.out)) {
    std::vector<Cell> cells;
    for (const std::string& value : row) cells.push_back(Cell{'s', value});
    adb.push_back(cells);
  }
  expectCells({adb, cellsOfCsv(csv.out)}, crLfAsLf);
}

TEST_F(Readers, CsvkitReadsEveryCellButACrAndItsToolsShowThem) {
  REQUIRE_TOOL("command -v csvcut", "csvkit (Debian: csvkit)");
  const std::vector<std::string> lines = linesOf(recipe("csvkit"));
  ASSERT_EQ(lines.size(), 2u);
  std::vector<Table> got;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const std::string cut = line.substr(0, line.find(" | "));
    const RunResult r = shell(cut);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    Table cells = cellsOfCsv(r.out);
    for (auto& row : cells) {
      for (Cell& cell : row) cell.payload = latin1OfUtf8(cell.payload);
    }
    got.push_back(cells);
    // What the rest of the kit then makes of it.
    const RunResult shown = shell(line);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.err, "");
    if (line.find("csvlook") != std::string::npos) {
      for (const char* name : {"| NA ", "| 007 ", "| 001 "}) EXPECT_NE(shown.out.find(name), std::string::npos) << name;
    } else {
      EXPECT_NE(shown.out.find("Unique values"), std::string::npos);
    }
  }
  // Its one documented loss: it reads a CR as a line end, so a CR arrives as LF and a CR LF as one LF.
  expectCells(got, [](std::string name) { return replaceAll(replaceAll(name, "\r\n", "\n"), "\r", "\n"); });
}

TEST_F(Readers, DuckDbReadsEveryCellAsTextOrNumber) {
  REQUIRE_TOOL("command -v iconv", "iconv (Debian: libc-bin)");
  REQUIRE_TOOL("node -e \"require('@duckdb/node-api')\"", "DuckDB's Node package (npm ci --prefix tests/node, then NODE_PATH=tests/node/node_modules)");
  const std::string convert = recipe("duckdb-convert");
  const std::string sql = recipe("duckdb-sql");
  ASSERT_NE(convert, "");
  ASSERT_NE(sql, "");
  enc::writeFileBytes(work() + "/recipe.sql", sql);
  // CommonJS, so that NODE_PATH finds the package wherever it was installed.
  enc::writeFileBytes(work() + "/dump.cjs", R"(
const { DuckDBInstance } = require('@duckdb/node-api');
const { readFileSync } = require('node:fs');
(async () => {
const db = await DuckDBInstance.create(':memory:');
const connection = await db.connect();
await connection.run(readFileSync('recipe.sql', 'utf8'));
const bytes = [];
const text = (s) => { for (const ch of s) bytes.push(ch.codePointAt(0) < 256 ? ch.codePointAt(0) : 1); };
for (const [i, table] of ['adb_adb', 'adb_anm'].entries()) {
  if (i > 0) bytes.push(0x1d);
  const result = await connection.runAndReadAll('SELECT * FROM ' + table);
  const types = result.columnTypes().map(String);
  result.columnNames().forEach((name, c) => { if (c > 0) bytes.push(0x1f); text('s' + name); });
  for (const row of result.getRowsJS()) {
    bytes.push(0x1e);
    row.forEach((v, c) => {
      if (c > 0) bytes.push(0x1f);
      if (v === null) text('z');
      else if (types[c] === 'DOUBLE') {
        const view = new DataView(new ArrayBuffer(8));
        view.setFloat64(0, v);
        text('d' + view.getBigUint64(0).toString(16).padStart(16, '0'));
      } else if (typeof v === 'bigint' || typeof v === 'number') text('i' + v.toString());
      else text('s' + v);
    });
  }
}
process.stdout.write(Buffer.from(bytes));
})().catch((e) => { console.error(e.message); process.exit(1); });
)");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first run" : "second run");
    const RunResult converted = shell(convert);
    EXPECT_EQ(converted.status, 0);
    EXPECT_EQ(converted.err, "");
    const RunResult r = shell("node dump.cjs");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    expectCells(undump(r.out), nullptr, Numbers::kTyped);
  }
  // The names of the files as their characters, Name as it was: été.adb's
  // FileName is "été" (from UTF-8 on Linux, from Windows-1252 under Wine).
  const std::string names = recipe("duckdb-utf8-names");
  ASSERT_NE(names, "");
  enc::writeFileBytes(work() + "/names.sql", names);
  enc::writeFileBytes(work() + "/names.cjs", R"(
const { DuckDBInstance } = require('@duckdb/node-api');
const { readFileSync } = require('node:fs');
(async () => {
const db = await DuckDBInstance.create(':memory:');
const connection = await db.connect();
await connection.run(readFileSync('recipe.sql', 'utf8'));
await connection.run(readFileSync('names.sql', 'utf8'));
const result = await connection.runAndReadAll('SELECT FileName FROM adb_adb ORDER BY ADB_ADB');
process.stdout.write(result.getRowsJS().map((row) => row[0]).join('\n') + '\n');
})().catch((e) => { console.error(e.message); process.exit(1); });
)");
  const RunResult shown = shell("node names.cjs");
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(("\n" + shown.out).find("\n\xC3\xA9t\xC3\xA9\n"), std::string::npos) << shown.out;
}

// The guide names the DuckDB its recipes were tested on, which is the one
// that tests/node pins and the one the tests run.
TEST(Guide, NamesTheDuckDbThatItsRecipesArePinnedTo) {
  const std::string manifest = testing::readFile(std::string(KESTRUM_SOURCE_DIR) + "/tests/node/package.json");
  const std::string key = "\"@duckdb/node-api\": \"";
  const std::size_t at = manifest.find(key);
  ASSERT_NE(at, std::string::npos) << manifest;
  const std::string version = manifest.substr(at + key.size(), manifest.find('"', at + key.size()) - at - key.size());
  ASSERT_TRUE(!version.empty() && version.find_first_not_of("0123456789.-r") == std::string::npos)
      << "not an exact version: " << version;
  const std::string guide = testing::readFile(std::string(KESTRUM_SOURCE_DIR) + "/docs/guide.md");
  EXPECT_NE(guide.find("tested on DuckDB " + version.substr(0, version.find('-')) + ","), std::string::npos);
  EXPECT_NE(guide.find("`@duckdb/node-api` " + version + ";"), std::string::npos);
  const std::string lock = testing::readFile(std::string(KESTRUM_SOURCE_DIR) + "/tests/node/package-lock.json");
  EXPECT_NE(lock.find("\"node_modules/@duckdb/node-api\": {\n      \"version\": \"" + version + "\""), std::string::npos)
      << "package-lock.json is not that of package.json: npm install --package-lock-only --prefix tests/node";
  RunOptions options;
  const RunResult installed = testing::runCommand(
      {"node", "-e", "process.stdout.write(require('@duckdb/node-api/package.json').version)"}, options);
  if (installed.status != 0) {
    skipPart("the installed DuckDB", kNoDuckDb);
    return;
  }
  EXPECT_EQ(installed.out, version) << "the DuckDB that the tests run is not the one pinned";
}

TEST_F(Readers, LibreOfficeMakesWorkbooksWithTheNamesAsText) {
  REQUIRE_TOOL("command -v soffice", "LibreOffice (Debian: libreoffice-calc-nogui)");
  const std::string python = pythonWith("zipfile");
  ASSERT_NE(python, "");
  const std::vector<std::string> lines = linesOf(recipe("libreoffice"));
  ASSERT_EQ(lines.size(), 2u);
  RunOptions options;
  // A profile of its own, as a fresh user has.
  options.environment = {{"HOME", work() + "/home"}};
  enc::writeFileBytes(work() + "/dump.py", R"(
import re, struct, sys, zipfile
import xml.etree.ElementTree as ET
m = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
def column(ref):
    n = 0
    for ch in re.match(r"[A-Z]+", ref).group(0): n = n * 26 + ord(ch) - 64
    return n - 1
def table(path):
    book = zipfile.ZipFile(path)
    shared = [''.join(t.text or '' for t in si.iter(m + "t"))
              for si in ET.fromstring(book.read("xl/sharedStrings.xml")).iter(m + "si")]
    rows = []
    for row in ET.fromstring(book.read("xl/worksheets/sheet1.xml")).iter(m + "row"):
        cells = {}
        for c in row.iter(m + "c"):
            v = c.find(m + "v")
            if v is None: continue
            if c.get("t") == "s": cells[column(c.get("r"))] = b"s" + shared[int(v.text)].encode("latin-1")
            elif c.get("t") in ("str", "inlineStr"): cells[column(c.get("r"))] = b"s" + (v.text or "").encode("latin-1")
            else: cells[column(c.get("r"))] = b"d" + struct.pack(">d", float(v.text)).hex().encode()
        width = max(cells) + 1 if cells else 0
        rows.append(b"\x1f".join(cells.get(i, b"z") for i in range(width)))
    return b"\x1e".join(rows)
sys.stdout.buffer.write(table("ADB_ADB.xlsx") + b"\x1d" + table("ADB_ANM.xlsx"))
)");
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const RunResult r = shell(line, options);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  const RunResult dumped = shell(python + " dump.py");
  EXPECT_EQ(dumped.status, 0);
  EXPECT_EQ(dumped.err, "");
  std::vector<Table> got = undump(dumped.out);
  // An empty cell at the end of a row is no cell at all in a workbook.
  for (Table& t : got) {
    for (std::size_t r = 0; r < t.size(); ++r) {
      while (t[r].size() < written_[&t - &got[0]][r].size()) t[r].push_back(Cell{'z', ""});
    }
  }
  // Its documented losses: a cell holds no CR, so a CR arrives as LF and a
  // CR LF as one LF; nan, inf and -inf are text, -0 is 0.
  expectCells(got, [](std::string name) { return replaceAll(replaceAll(name, "\r\n", "\n"), "\r", "\n"); },
              Numbers::kAsSpreadsheet);
}

// Sets of files in folders of their own, as the guide's many-folders
// recipes take them: anims/runs (c.adb, and sub/d.adb that is not searched)
// and anims/walks (a.adb, b.adb), each record's DWORD1 its file's letter.
void writeSets(const std::string& work) {
  for (const auto& [path, letter] : {std::pair<const char*, char>{"anims/walks/a.adb", 'a'}, {"anims/walks/b.adb", 'b'},
                                     {"anims/runs/c.adb", 'c'}, {"anims/runs/sub/d.adb", 'd'}}) {
    fs::create_directories(fs::path(work + "/" + path).parent_path());
    enc::writeFileBytes(work + "/" + path,
                        enc::encodeFile({}, {recordWith(static_cast<std::uint32_t>(letter)), recordWith(1)}));
  }
}

// The tables that each set's folder must hold.
std::vector<std::pair<std::string, std::pair<std::string, std::string>>> setTables() {
  return {{"runs", {kAdbHeader + adbRow(1, "c"), kAnmHeader + anmRow(1, 1, 'c') + anmRow(2, 1, 1)}},
          {"walks",
           {kAdbHeader + adbRow(1, "a") + adbRow(2, "b"),
            kAnmHeader + anmRow(1, 1, 'a') + anmRow(2, 1, 1) + anmRow(1, 2, 'b') + anmRow(2, 2, 1)}}};
}

// The guide's recipes for many folders: each set gets its folder of tables,
// with the shell's recipe, and for a Windows build with cmd.exe's (under
// Wine), whether the folder of the sets is named relative or absolute. A
// set that fails (anims/broken, whose b.adb is a folder) is named, marked
// FAILED with its status, and the others go on; the recipe then ends with a
// status other than 0. PowerShell is not there to run.
TEST_F(EndToEnd, ManyFoldersRecipesGiveEachFolderItsOwnTables) {
  const std::string sh = recipe("many-folders-sh");
  const std::string bat = recipe("many-folders-cmd");
  ASSERT_EQ(sh.rfind("sets=anims\n", 0), 0u) << sh;
  ASSERT_NE(bat.find("\nset sets=anims\n"), std::string::npos) << bat;
  writeSets(work());
  fs::create_directories(work() + "/anims/broken/b.adb");
  enc::writeFileBytes(work() + "/anims/broken/a.adb", enc::encodeFile({}, {recordWith(7)}));
  // kestrum on PATH, as a package installs it: this build's, through its launcher.
  const std::string bin = root_.path() + "/bin";
  fs::create_directories(bin);
  std::string wrapper = "#!/bin/sh\nexec";
  if (!target().launcher.empty()) wrapper += " '" + target().launcher + "'";
  wrapper += " '" + target().exe + "' \"$@\"\n";
  enc::writeFileBytes(bin + "/kestrum", wrapper);
  fs::permissions(bin + "/kestrum", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  RunOptions options;
  options.cwd = work();
  options.environment = {{"PATH", bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")}};
  const std::string exe = target().exe;
  RunOptions wine;
  wine.cwd = work();
  wine.environment = {{"WINEPATH", targetPath(exe.substr(0, exe.rfind('/')))}};
  for (const bool absolute : {false, true}) {
    struct Recipe {
      const char* what;
      std::function<RunResult()> run;
    };
    std::vector<Recipe> recipes = {{"the shell's recipe", [&] {
                                      const std::string sets = absolute ? work() + "/anims" : "anims";
                                      return testing::runCommand(
                                          {"/bin/sh", "-c", replaceAll(sh, "sets=anims\n", "sets=" + sets + "\n")},
                                          options);
                                    }}};
    if (target().windows) {
      recipes.push_back({"cmd.exe's recipe", [&] {
                           const std::string sets = absolute ? targetPath(work() + "/anims") : "anims";
                           enc::writeFileBytes(work() + "/convert-all.bat",
                                               replaceAll(bat, "\nset sets=anims\n", "\nset sets=" + sets + "\n"));
                           return testing::runCommand({target().launcher, "cmd", "/c", "convert-all.bat"}, wine);
                         }});
    }
    for (const Recipe& recipe : recipes) {
      SCOPED_TRACE(std::string(absolute ? "an absolute folder, " : "a relative folder, ") + recipe.what);
      fs::remove_all(work() + "/tables");
      const RunResult r = recipe.run();
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.out.find("broken: status 2"), std::string::npos) << r.out;
      EXPECT_EQ(r.err, targetText("Can't open file for read\n"));
      EXPECT_EQ(readFile(work() + "/tables/broken/FAILED").substr(0, 1), "2");
      EXPECT_EQ(readFile(work() + "/tables/broken/ADB_ADB.csv"), targetText(kAdbHeader + adbRow(1, "a")));
      for (const auto& [set, tables] : setTables()) {
        EXPECT_FALSE(fs::exists(work() + "/tables/" + set + "/FAILED")) << set;
        EXPECT_EQ(readFile(work() + "/tables/" + set + "/ADB_ADB.csv"), targetText(tables.first)) << set;
        EXPECT_EQ(readFile(work() + "/tables/" + set + "/ADB_ANM.csv"), targetText(tables.second)) << set;
      }
    }
  }
  // A set that converts on a later run loses its mark.
  fs::remove_all(work() + "/anims/broken/b.adb");
  const RunResult again = testing::runCommand({"/bin/sh", "-c", sh}, options);
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_FALSE(fs::exists(work() + "/tables/broken/FAILED"));
}

// The guide's recipes that put the tables of many folders together, each row
// with its folder's name, leaving out a set marked FAILED: pandas and DuckDB.
TEST_F(EndToEnd, TablesOfManyFoldersComeTogetherWithTheirFolder) {
  writeSets(work());
  // A set with no .adb file among them: its tables hold their header lines alone.
  fs::create_directories(work() + "/anims/empty");
  for (const char* set : {"empty", "runs", "walks"}) {
    const std::string tables = work() + "/tables/" + set;
    fs::create_directories(tables);
    RunOptions options;
    options.cwd = tables;
    ASSERT_EQ(testing::runTarget({"u", targetPath(work() + "/anims/" + set)}, options).status, 0);
  }
  // A set that the many-folders recipe marked FAILED, whose tables hold rows
  // (and the DuckDB recipe's conversion of an earlier run): left out.
  fs::create_directories(work() + "/anims/broken");
  enc::writeFileBytes(work() + "/anims/broken/a.adb", enc::encodeFile({}, {recordWith(7)}));
  {
    const std::string tables = work() + "/tables/broken";
    fs::create_directories(tables);
    RunOptions options;
    options.cwd = tables;
    ASSERT_EQ(testing::runTarget({"u", targetPath(work() + "/anims/broken")}, options).status, 0);
    enc::writeFileBytes(tables + "/FAILED", "2\n");
    for (const char* kind : {"ADB_ADB", "ADB_ANM"}) {
      fs::copy_file(tables + "/" + kind + ".csv", tables + "/" + kind + ".utf8.csv");
    }
  }
  // Folder, ADB_ADB and FileName of each file; Folder, ADB_ADB, ADB_ANM and
  // DWORD1 of each record; in the order of the folders' names.
  const std::string want =
      "runs,1,c\nwalks,1,a\nwalks,2,b\n|runs,1,1,99\nruns,1,2,1\nwalks,1,1,97\nwalks,1,2,1\nwalks,2,1,98\nwalks,2,2,1\n";
  const std::string python = pythonWith("pandas");
  if (python.empty()) skipPart("pandas", "pandas is not here (Debian: python3-pandas)");
  if (!python.empty()) {
    SCOPED_TRACE("pandas");
    // read_table of the pandas recipe, which the recipe for many folders takes.
    const std::string pandas = recipe("pandas");
    enc::writeFileBytes(work() + "/recipe.py",
                        pandas.substr(0, pandas.find("\nadb = ") + 1) + recipe("pandas-folders") +
                            "for frame, names in ((adb, ['Folder', 'FileName', 'Name']), (anm, ['Folder', 'Name'])):\n"
                            "    for column, kind in frame.dtypes.items():\n"
                            "        want = 'object' if column in names else 'float64' if column.startswith('FLOAT') "
                            "else 'int64'\n"
                            "        assert str(kind) == want, f'{column} is {kind}, not {want}'\n"
                            "merged = anm.merge(adb, on=['Folder', 'ADB_ADB'], suffixes=('', '_file'))\n"
                            "assert list(merged['FileName']) == ['c', 'c', 'a', 'a', 'b', 'b'], list(merged['FileName'])\n"
                            "for row in adb.itertuples(index=False): print(f'{row.Folder},{row.ADB_ADB},{row.FileName}')\n"
                            "print('|', end='')\n"
                            "for row in anm.itertuples(index=False): "
                            "print(f'{row.Folder},{row.ADB_ADB},{row.ADB_ANM},{row.DWORD1}')\n");
    RunOptions options;
    options.cwd = work();
    const RunResult r = testing::runCommand({python, "-W", "error", "recipe.py"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want);
  }
  RunOptions options;
  options.cwd = work();
  const bool duckdb =
      testing::runCommand({"/bin/sh", "-c", "node -e \"require('@duckdb/node-api')\" 2>/dev/null"}, options).status == 0;
  if (!duckdb) skipPart("DuckDB", kNoDuckDb);
  if (duckdb) {
    SCOPED_TRACE("DuckDB");
    const RunResult converted = testing::runCommand({"/bin/sh", "-c", recipe("duckdb-folders-convert")}, options);
    EXPECT_EQ(converted.status, 0) << converted.err;
    enc::writeFileBytes(work() + "/recipe.sql", recipe("duckdb-folders"));
    enc::writeFileBytes(work() + "/folders.cjs", R"(
const { DuckDBInstance } = require('@duckdb/node-api');
const { readFileSync } = require('node:fs');
(async () => {
const db = await DuckDBInstance.create(':memory:');
const connection = await db.connect();
await connection.run(readFileSync('recipe.sql', 'utf8'));
let out = '';
for (const row of (await connection.runAndReadAll('SELECT Folder, ADB_ADB, FileName FROM all_adb ORDER BY 1, 2')).getRowsJS()) out += row.join(',') + '\n';
out += '|';
for (const row of (await connection.runAndReadAll('SELECT Folder, ADB_ADB, ADB_ANM, DWORD1 FROM all_anm ORDER BY 1, 2, 3')).getRowsJS()) out += row.join(',') + '\n';
process.stdout.write(out);
})().catch((e) => { console.error(e.message); process.exit(1); });
)");
    const RunResult r = testing::runCommand({"node", "folders.cjs"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want);
  }
  if (python.empty() && !duckdb) GTEST_SKIP() << "neither pandas (Debian: python3-pandas) nor DuckDB's Node package is here";
}

// The guide's recipes hold on the tables of a folder with no .adb file,
// their header lines alone, as on any other: each tool that is here reads
// them without a word of complaint, Python's csv module and pandas to no
// row (pandas with every column typed, which TablesOfManyFolders... checks).
TEST_F(EndToEnd, RecipesHoldOnTablesOfTheirHeaderLinesAlone) {
  ASSERT_EQ(unpack().status, 0);
  RunOptions options;
  options.cwd = work();
  options.environment = {{"HOME", work() + "/home"}};
  const auto sh = [&options](const std::string& line) { return testing::runCommand({"/bin/sh", "-c", line}, options); };
  const auto have = [&sh](const std::string& check) { return sh(check + " >/dev/null 2>&1").status == 0; };
  int tried = 0;
  if (pythonWith("csv").empty()) skipPart("Python's csv module", "no Python");
  if (!pythonWith("csv").empty()) {
    SCOPED_TRACE("Python's csv module");
    ++tried;
    enc::writeFileBytes(work() + "/empty_csv_recipe.py", recipe("python-csv") + "print(len(adb), len(anm), len(adb_columns))\n");
    const RunResult r = sh(pythonWith("csv") + " -W error empty_csv_recipe.py");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 0 8\n");
  }
  if (pythonWith("pandas").empty()) skipPart("pandas", "pandas is not here (Debian: python3-pandas)");
  if (!pythonWith("pandas").empty()) {
    SCOPED_TRACE("pandas");
    ++tried;
    enc::writeFileBytes(work() + "/empty_pandas_recipe.py", recipe("pandas") +
                                                   "assert str(anm['DWORD1'].dtype) == 'int64', anm.dtypes\n"
                                                   "print(len(adb), len(anm))\n");
    const RunResult r = sh(pythonWith("pandas") + " -W error empty_pandas_recipe.py");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 0\n");
  }
  if (!have("command -v sqlite3")) skipPart("SQLite", "SQLite's shell is not here (Debian: sqlite3)");
  if (have("command -v sqlite3")) {
    SCOPED_TRACE("SQLite");
    ++tried;
    const RunResult r = sh(recipe("sqlite") + "sqlite3 anims.db 'SELECT count(*) FROM ADB_ADB; SELECT count(*) FROM ADB_ANM'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "0\n0\n");
  }
  if (!have("command -v mlr")) skipPart("Miller", "Miller is not here (Debian: miller)");
  if (have("command -v mlr")) {
    SCOPED_TRACE("Miller");
    ++tried;
    const RunResult r = sh(recipe("miller"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  if (!have("command -v csvcut")) skipPart("csvkit", "csvkit is not here (Debian: csvkit)");
  if (have("command -v csvcut")) {
    SCOPED_TRACE("csvkit");
    ++tried;
    const RunResult r = sh(recipe("csvkit"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  const bool duckdb = have("command -v iconv") && have("node -e \"require('@duckdb/node-api')\"");
  if (!duckdb) skipPart("DuckDB", std::string(kNoDuckDb) + ", or iconv (Debian: libc-bin) is not");
  if (duckdb) {
    SCOPED_TRACE("DuckDB");
    ++tried;
    enc::writeFileBytes(work() + "/recipe.sql", recipe("duckdb-sql") + "\n" + recipe("duckdb-utf8-names"));
    enc::writeFileBytes(work() + "/empty.cjs", R"(
const { DuckDBInstance } = require('@duckdb/node-api');
const { readFileSync } = require('node:fs');
(async () => {
const db = await DuckDBInstance.create(':memory:');
const connection = await db.connect();
await connection.run(readFileSync('recipe.sql', 'utf8'));
const result = await connection.runAndReadAll('SELECT (SELECT count(*) FROM adb_adb) + (SELECT count(*) FROM adb_anm)');
process.stdout.write(String(result.getRowsJS()[0][0]) + '\n');
})().catch((e) => { console.error(e.message); process.exit(1); });
)");
    const RunResult r = sh(recipe("duckdb-convert") + "node empty.cjs");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\n");
  }
  if (!have("command -v soffice")) skipPart("LibreOffice", "LibreOffice is not here (Debian: libreoffice-calc-nogui)");
  if (have("command -v soffice")) {
    SCOPED_TRACE("LibreOffice");
    ++tried;
    const RunResult r = sh(recipe("libreoffice"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(work() + "/ADB_ADB.xlsx") && fs::exists(work() + "/ADB_ANM.xlsx"));
  }
  if (tried == 0) GTEST_SKIP() << "none of the guide's tools is here";
}

// Names in cp932 (a Japanese code page), read with the guide's recipes for
// Python's csv module and pandas, come out as their characters.
TEST_F(EndToEnd, Cp932FileNamesReadAsTheirCharacters) {
  if (target().windows) GTEST_SKIP() << "a Windows build writes names in the code page that Wine is set to, not cp932";
  // 走る and 歩く in cp932, which files on Linux may be named by.
  writeAdb("\x91\x96\x82\xe9.adb", enc::encodeFile({}, {recordWith(1)}));
  writeAdb("\x95\xe0\x82\xad.adb", enc::encodeFile({}, {recordWith(2)}));
  ASSERT_EQ(unpack().status, 0);
  const std::string want = "\xe8\xb5\xb0\xe3\x82\x8b\n\xe6\xad\xa9\xe3\x81\x8f\n";  // 走る, 歩く in UTF-8
  struct Case {
    const char* reader;
    const char* module;
    std::string code;
  };
  const Case cases[] = {
      {"Python's csv module", "csv",
       recipe("python-csv") + recipe("python-cp932") +
           "import sys\nsys.stdout.buffer.write(''.join(row[1] + '\\n' for row in adb).encode('utf-8'))\n"},
      {"pandas", "pandas",
       recipe("pandas") + recipe("pandas-cp932") +
           "import sys\nsys.stdout.buffer.write(''.join(name + '\\n' for name in adb['FileName']).encode('utf-8'))\n"},
  };
  bool ran = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader);
    const std::string python = pythonWith(c.module);
    if (python.empty()) {
      skipPart(c.reader, std::string("no Python with ") + c.module + " is here");
      continue;
    }
    ran = true;
    enc::writeFileBytes(work() + "/recipe.py", c.code);
    RunOptions options;
    options.cwd = work();
    const RunResult r = testing::runCommand({python, "-W", "error", "recipe.py"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want);
  }
  if (!ran) GTEST_SKIP() << "no Python here";
}

}  // namespace
}  // namespace kestrum::testing
