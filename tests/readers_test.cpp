// The tools people read CSV with, run with the documented recipes.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "tests/csv_parse.h"
#include "tests/end_to_end.h"

namespace kestrum {
namespace {

namespace enc = encoder;
namespace fs = std::filesystem;
using testing::adbRow;
using testing::anmRow;
using testing::EndToEnd;
using testing::kAdbHeader;
using testing::kAnmHeader;
using testing::kZeroTail;
using testing::recordWith;
using testing::RunOptions;
using testing::RunResult;
using testing::targetPath;
using testing::targetText;
using testing::Rows;
using testing::parseCsv;
using testing::parseMillerJson;

// The tools people query CSV with, run with the README's recipes on tables
// that hold a name that needs quoting, a byte above 127 and a line break.
class Readers : public EndToEnd {
 protected:

  void SetUp() override {
    EndToEnd::SetUp();
    // The host keeps the name in UTF-8; both builds write it as the byte E9.
    const std::string cafe = testing::target().windows ? "caf\xC3\xA9.adb" : "caf\xE9.adb";
    enc::HeaderValues header;
    header.name = "say \"hi\"";
    header.dword1 = -1;
    header.float5 = 1e6f;
    enc::RecordValues comma = recordWith(1);
    comma.name = "a,b";
    enc::RecordValues lineBreak = recordWith(4294967295u);
    lineBreak.name = "line\nbreak \xE9";
    writeAdb(cafe, enc::encodeFile(header, {comma, lineBreak}));
    enc::HeaderValues zeros;
    zeros.name = "007";
    enc::RecordValues formula = recordWith(3);
    formula.name = "=1+1";
    writeAdb("x.adb", enc::encodeFile(zeros, {formula}));
    ASSERT_EQ(unpack().status, 0);
  }

  // The cells of both tables, header lines first, with e9 for the byte E9.
  Rows adbCells(const std::string& e9) const {
    return {split(kAdbHeader), {"1", "caf" + e9, "say \"hi\"", "-1", "0", "0", "0", "1e+06"},
            {"2", "x", "007", "0", "0", "0", "0", "0"}};
  }
  Rows anmCells(const std::string& e9) const {
    Rows rows = {split(kAnmHeader)};
    const std::vector<std::string> zeros(25, "0");
    for (const auto& [index, file, name, dword1] :
         {std::tuple<const char*, const char*, std::string, const char*>{"1", "1", "a,b", "1"},
          {"2", "1", "line\nbreak " + e9, "4294967295"},
          {"1", "2", "=1+1", "3"}}) {
      rows.push_back({index, file, name, dword1});
      rows.back().insert(rows.back().end(), zeros.begin(), zeros.end());
    }
    return rows;
  }

  static std::vector<std::string> split(const std::string& headerLine) {
    return parseCsv(headerLine).at(0);
  }

  // Runs a shell command line in the work directory; skips the test when
  // tool is not installed.
  RunResult shell(const std::string& line) const {
    RunOptions options;
    options.cwd = work();
    return testing::runCommand({"/bin/sh", "-c", line}, options);
  }
  bool have(const std::string& tool) const { return shell("command -v " + tool).status == 0; }
};

TEST_F(Readers, SqliteShellImportsBothTablesQuietly) {
  if (!have("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed (Debian: sqlite3)";
  const RunResult import = shell(
      "for t in ADB_ADB ADB_ANM; do sed -n '1s/\\r\\{0,1\\}$/,_/p' $t.csv > $t.head\n"
      "  sqlite3 anims.db \".import --csv $t.head $t\" \".import --csv --skip 1 $t.csv $t\"; rm $t.head; done");
  EXPECT_EQ(import.status, 0);
  EXPECT_EQ(import.err, "");
  EXPECT_EQ(import.out, "");
  for (const auto& [name, cells] : {std::pair<std::string, Rows>{"ADB_ADB", adbCells("\xE9")},
                                    {"ADB_ANM", anmCells("\xE9")}}) {
    SCOPED_TRACE(name);
    const RunResult query = shell("sqlite3 -csv -header anims.db 'SELECT * FROM " + name + "'");
    EXPECT_EQ(query.err, "");
    Rows expected = cells;
    // The trailing comma's empty field lands in the extra column "_".
    expected[0].push_back("_");
    for (std::size_t i = 1; i < expected.size(); ++i) expected[i].push_back("");
    EXPECT_EQ(parseCsv(query.out), expected);
  }
}

TEST_F(Readers, MillerReadsBothTablesWithTheExtraFieldCut) {
  if (!have("mlr")) GTEST_SKIP() << "Miller is not installed (Debian: miller)";
  for (const auto& [name, cells] : {std::pair<std::string, Rows>{"ADB_ADB", adbCells("\xE9")},
                                    {"ADB_ANM", anmCells("\xE9")}}) {
    SCOPED_TRACE(name);
    const RunResult r = shell("mlr --icsv --ojson --allow-ragged-csv-input cut -x -r -f '^[0-9]+$' " + name + ".csv");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(parseMillerJson(r.out), cells);
  }
}

TEST_F(Readers, CsvkitReadsBothTablesInTheirCodePage) {
  if (!have("csvcut")) GTEST_SKIP() << "csvkit is not installed (Debian: csvkit)";
  for (const auto& [name, columns, cells] :
       {std::tuple<std::string, std::string, Rows>{"ADB_ADB", "1-8", adbCells("\xC3\xA9")},
        {"ADB_ANM", "1-29", anmCells("\xC3\xA9")}}) {
    SCOPED_TRACE(name);
    const std::string cut = "csvcut -e cp1252 -c " + columns + " " + name + ".csv";
    const RunResult r = shell(cut);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(parseCsv(r.out), cells);
    // What the other tools of the kit then make of it.
    const std::string lookedUp = name == "ADB_ADB" ? "| say \"hi\" " : "| =1+1 ";
    for (const std::string tool : {"csvlook -I", "csvstat"}) {
      SCOPED_TRACE(tool);
      const RunResult shown = shell(cut + " | " + tool);
      EXPECT_EQ(shown.status, 0);
      EXPECT_EQ(shown.err, "");
      EXPECT_NE(shown.out.find(tool == "csvstat" ? "Unique values" : lookedUp), std::string::npos) << shown.out;
    }
  }
}

}  // namespace
}  // namespace kestrum
