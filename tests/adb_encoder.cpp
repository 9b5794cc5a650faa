/*
 * Turns plain values into .adb bytes: a 44-byte header followed by 88-byte records, with numbers
 * stored low byte first. The header and record encoders share the name and word appenders, and the
 * order of their append calls is the layout itself.
 */
#include "tests/adb_encoder.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace kestrum::encoder {

namespace {

// Cuts a longer name to 16 bytes and fills a shorter one with zeros; a name of exactly 16 bytes
// gets no terminating zero.
void appendName(std::string& out, const std::string& name) {
  std::string field = name.substr(0, 16);
  field.resize(16, '\0');
  out += field;
}

}  // namespace

void appendU32(std::string& out, std::uint32_t value) {
  // Shifting gives the same bytes on any host: 0x01020304 is appended as 04 03 02 01.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

std::string encodeHeader(const HeaderValues& header) {
  std::string out = header.signature.substr(0, 4);
  out.resize(4, '\0');
  appendU32(out, static_cast<std::uint32_t>(header.animCount));
  appendName(out, header.name);
  appendU32(out, static_cast<std::uint32_t>(header.dword1));
  appendU32(out, static_cast<std::uint32_t>(header.dword2));
  appendU32(out, bitCast<std::uint32_t>(header.float3));
  appendU32(out, bitCast<std::uint32_t>(header.float4));
  appendU32(out, bitCast<std::uint32_t>(header.float5));
  return out;
}

std::string encodeRecord(const RecordValues& record) {
  std::string out;
  appendName(out, record.name);
  for (const std::uint32_t word : {record.dword1, record.dword2, record.dword3, record.dword4,
                                   record.dword5, bitCast<std::uint32_t>(record.float6)}) {
    appendU32(out, word);
  }
  for (const std::uint32_t word : record.dword7To18) appendU32(out, word);
  return out;
}

std::string encodeFile(HeaderValues header, const std::vector<RecordValues>& records) {
  // Replaces whatever count the caller set, in this function's own copy; a file with a false count
  // has to be joined from encodeHeader and encodeRecord.
  header.animCount = static_cast<std::int32_t>(records.size());
  std::string out = encodeHeader(header);
  for (const RecordValues& record : records) out += encodeRecord(record);
  return out;
}

std::uint32_t packBitFields(std::uint32_t f1, std::uint32_t f2, std::uint32_t f3, std::uint32_t f4,
                            std::uint32_t f5) {
  // The masks drop bits that do not fit, so no field spills into its neighbour: (2, 3, 1, 1, 3)
  // gives 0x80C48003.
  return (f1 & 0x3u) << 30 | (f2 & 0xFFu) << 22 | (f3 & 0xFu) << 18 | (f4 & 0x7u) << 15 |
         (f5 & 0x7FFFu);
}

void writeFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails only at that point is still seen by the
  // check below.
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace kestrum::encoder
