// The rows of small fixtures, as the tests build and expect them: records
// told apart by their DWORD1, every other value zero.
#ifndef KESTRUM_TESTS_ROWS_H
#define KESTRUM_TESTS_ROWS_H

#include <cstdint>
#include <string>

#include "tests/adb_encoder.h"

namespace kestrum::testing {

// The header lines of both tables, with LF.
inline const std::string kAdbHeader = "ADB_ADB,FileName,Name,DWORD1,DWORD2,FLOAT3,FLOAT4,FLOAT5\n";
inline const std::string kAnmHeader =
    "ADB_ANM,ADB_ADB,Name,DWORD1,DWORD2_1,DWORD2_2,DWORD2_3,DWORD2_4,DWORD2_5,DWORD3_1,DWORD3_2,"
    "DWORD3_3,DWORD3_4,DWORD3_5,DWORD4,DWORD5,FLOAT6,DWORD7,DWORD8,DWORD9,DWORD10,DWORD11,DWORD12,"
    "DWORD13,DWORD14,DWORD15,DWORD16,DWORD17,DWORD18\n";
// The 25 values after DWORD1 of a record whose other fields are all zero, and the LF.
inline const std::string kZeroTail = "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,\n";

// A record named R whose DWORD1 is dword1.
inline encoder::RecordValues recordWith(std::uint32_t dword1) {
  encoder::RecordValues r;
  r.name = "R";
  r.dword1 = dword1;
  return r;
}

// The ADB_ANM row of recordWith(dword1), with LF.
inline std::string anmRow(int recordIndex, int fileIndex, std::uint32_t dword1) {
  return std::to_string(recordIndex) + "," + std::to_string(fileIndex) + ",R," + std::to_string(dword1) + "," +
         kZeroTail;
}

// The ADB_ADB row of a file whose header is all zeros, with LF.
inline std::string adbRow(int fileIndex, const std::string& baseName) {
  return std::to_string(fileIndex) + "," + baseName + ",,0,0,0,0,0,\n";
}

}  // namespace kestrum::testing

#endif  // KESTRUM_TESTS_ROWS_H
