/*
 * Turns the raw bytes of a header or record into plain structs, reading each field at its fixed
 * offset, so neither the host's byte order nor struct padding matters. readHeader and readRecord
 * take one whole block from the source and decode it at once into values of their own, because the
 * next take may overwrite those bytes. The source only moves forward, so the header has to be read
 * before the records. Field values are passed on unchecked, animCount included.
 */
#include "adb/adb_format.h"

#include <cstring>
#include <limits>

#include "adb/little_endian.h"

namespace kestrum {

static_assert(std::numeric_limits<float>::is_iec559, "floats must be IEEE 754 single precision");
static_assert(sizeof(float) == sizeof(std::uint32_t));

namespace {

std::uint32_t decodeU32(const unsigned char* p) { return loadLittle<std::uint32_t>(p); }

std::int32_t decodeI32(const unsigned char* p) {
  // Two's complement by definition of the format; memcpy avoids relying on
  // an implementation-defined narrowing conversion.
  const std::uint32_t bits = decodeU32(p);
  std::int32_t value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

float decodeFloat(const unsigned char* p) {
  const std::uint32_t bits = decodeU32(p);
  float value;
  // Copies the bits instead of converting the number: 0x3F800000 becomes 1.0f, not 1065353216.0f.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

NameField decodeName(const unsigned char* p) {
  NameField name;
  // Keeps all 16 bytes, even those after a zero, and adds no terminator; nameText finds the end.
  std::memcpy(name.data(), p, kNameSize);
  return name;
}

}  // namespace

AdbHeader decodeHeader(const unsigned char* bytes) {
  namespace at = header_offset;
  AdbHeader h;
  std::memcpy(h.signature.data(), bytes + at::kSignature, h.signature.size());
  h.animCount = decodeI32(bytes + at::kAnimCount);
  h.name = decodeName(bytes + at::kName);
  h.dword1 = decodeI32(bytes + at::kDword1);
  h.dword2 = decodeI32(bytes + at::kDword2);
  h.float3 = decodeFloat(bytes + at::kFloat3);
  h.float4 = decodeFloat(bytes + at::kFloat4);
  h.float5 = decodeFloat(bytes + at::kFloat5);
  return h;
}

AnimRecord decodeRecord(const unsigned char* bytes) {
  namespace at = record_offset;
  AnimRecord r;
  r.name = decodeName(bytes + at::kName);
  r.dword1 = decodeU32(bytes + at::kDword1);
  r.dword2 = decodeU32(bytes + at::kDword2);
  r.dword3 = decodeU32(bytes + at::kDword3);
  r.dword4 = decodeU32(bytes + at::kDword4);
  r.dword5 = decodeU32(bytes + at::kDword5);
  r.float6 = decodeFloat(bytes + at::kFloat6);
  for (std::size_t i = 0; i < kTrailingDwordCount; ++i) {
    // The words lie 4 bytes apart from offset 40, so i = 11 reads bytes 84 to 87, the record's
    // last.
    r.dword7To18[i] = decodeU32(bytes + at::kDword7 + 4 * i);
  }
  return r;
}

bool readHeader(ByteSource& source, AdbHeader& out) {
  const unsigned char* bytes = source.take(kHeaderSize);
  if (bytes == nullptr) return false;
  out = decodeHeader(bytes);
  return true;
}

bool readRecord(ByteSource& source, AnimRecord& out) {
  const unsigned char* bytes = source.take(kRecordSize);
  if (bytes == nullptr) return false;
  out = decodeRecord(bytes);
  return true;
}

std::string_view nameText(const NameField& field) {
  // The search is bounded because a name that fills all 16 bytes has no terminator; "walk"
  // followed by a zero gives length 4.
  const void* zero = std::memchr(field.data(), 0, field.size());
  const std::size_t length =
      zero == nullptr ? field.size() : static_cast<std::size_t>(static_cast<const char*>(zero) - field.data());
  return std::string_view(field.data(), length);
}

}  // namespace kestrum
