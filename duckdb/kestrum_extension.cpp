// The DuckDB extension kestrum, on DuckDB's C extension API: the table
// functions read_adb('DIR') and read_anm('DIR') give the rows of ADB_ADB and
// ADB_ANM of a folder, read by the one reader of folders, with the tables'
// column names, BIGINT, DOUBLE and VARCHAR (the names' bytes as Latin-1
// characters, as the guide's iconv step makes them), file by file and chunk
// by chunk: what is held is one chunk of rows and the file in hand, never
// the folder. A file that stops the reading is an error naming it.
#define DUCKDB_EXTENSION_NAME kestrum
#include "duckdb_extension.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adb/adb_format.h"
#include "export/folder_reader.h"
#include "export/number_text.h"
#include "export/reasons.h"
#include "export/table_rows.h"
#include "platform/platform.h"

DUCKDB_EXTENSION_EXTERN

namespace kestrum {
namespace {

enum class Kind : std::uint8_t { kBigint, kDouble, kVarchar };

struct Column {
  std::string name;
  Kind kind;
};

std::vector<Column> adbColumns() {
  return {{"ADB_ADB", Kind::kBigint}, {"FileName", Kind::kVarchar}, {"Name", Kind::kVarchar},
          {"DWORD1", Kind::kBigint},  {"DWORD2", Kind::kBigint},    {"FLOAT3", Kind::kDouble},
          {"FLOAT4", Kind::kDouble},  {"FLOAT5", Kind::kDouble}};
}

std::vector<Column> anmColumns() {
  std::vector<Column> columns = {{"ADB_ANM", Kind::kBigint}, {"ADB_ADB", Kind::kBigint}, {"Name", Kind::kVarchar},
                                 {"DWORD1", Kind::kBigint}};
  for (int word = 2; word <= 3; ++word) {
    for (int field = 1; field <= 5; ++field) {
      columns.push_back({"DWORD" + std::to_string(word) + "_" + std::to_string(field), Kind::kBigint});
    }
  }
  columns.push_back({"DWORD4", Kind::kBigint});
  columns.push_back({"DWORD5", Kind::kBigint});
  columns.push_back({"FLOAT6", Kind::kDouble});
  for (int n = 7; n <= 18; ++n) columns.push_back({"DWORD" + std::to_string(n), Kind::kBigint});
  return columns;
}

// What a query's bind knows: the folder, and which table.
struct Bound {
  std::string folder;
  bool records = false;  // ADB_ANM's rows, else ADB_ADB's
};

// The reading of a folder, from one call of the function to the next: the
// file in hand, how far into it.
struct Reading {
  explicit Reading(const std::string& folder)
      : reader(folder.empty() || folder.back() == platform::kSeparator ? folder : folder + platform::kSeparator,
               [] { return false; }) {}

  FolderReader reader;
  std::size_t next = 0;  // the next file to open
  OpenedAhead opened;
  std::optional<ByteSource> source;
  bool inFile = false;
  AdbHeader header;
  std::int64_t count = 0;
  std::int64_t read = 0;
  std::string scratch;
};

// text's bytes as the Latin-1 characters they stand for, in UTF-8.
const std::string& utf8OfLatin1(std::string_view text, std::string& out) {
  out.clear();
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | byte >> 6);
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

void destroyBound(void* bound) { delete static_cast<Bound*>(bound); }
void destroyReading(void* reading) { delete static_cast<Reading*>(reading); }

void bind(duckdb_bind_info info, bool records) {
  try {
    duckdb_value value = duckdb_bind_get_parameter(info, 0);
    char* folder = duckdb_get_varchar(value);
    duckdb_destroy_value(&value);
    auto* bound = new Bound{folder != nullptr ? folder : "", records};
    duckdb_free(folder);
    for (const Column& column : records ? anmColumns() : adbColumns()) {
      duckdb_logical_type type = duckdb_create_logical_type(
          column.kind == Kind::kBigint ? DUCKDB_TYPE_BIGINT : column.kind == Kind::kDouble ? DUCKDB_TYPE_DOUBLE
                                                                                         : DUCKDB_TYPE_VARCHAR);
      duckdb_bind_add_result_column(info, column.name.c_str(), type);
      duckdb_destroy_logical_type(&type);
    }
    duckdb_bind_set_bind_data(info, bound, destroyBound);
  } catch (const std::exception& e) {
    duckdb_bind_set_error(info, e.what());
  }
}

void bindFiles(duckdb_bind_info info) { bind(info, false); }
void bindRecords(duckdb_bind_info info) { bind(info, true); }

void init(duckdb_init_info info) {
  try {
    const auto* bound = static_cast<const Bound*>(duckdb_init_get_bind_data(info));
    auto* reading = new Reading(bound->folder);
    duckdb_init_set_init_data(info, reading, destroyReading);
    duckdb_init_set_max_threads(info, 1);
  } catch (const std::exception& e) {
    duckdb_init_set_error(info, e.what());
  }
}

// The columns of one chunk, filled row by row.
class Chunk {
 public:
  Chunk(duckdb_data_chunk chunk, const std::vector<Column>& columns) : chunk_(chunk) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      vectors_.push_back(duckdb_data_chunk_get_vector(chunk, c));
      data_.push_back(duckdb_vector_get_data(vectors_.back()));
    }
  }
  void integer(std::size_t column, std::size_t row, std::int64_t v) { static_cast<std::int64_t*>(data_[column])[row] = v; }
  void real(std::size_t column, std::size_t row, double v) { static_cast<double*>(data_[column])[row] = v; }
  void text(std::size_t column, std::size_t row, const std::string& v) {
    duckdb_vector_assign_string_element_len(vectors_[column], row, v.data(), v.size());
  }
  void setSize(std::size_t rows) { duckdb_data_chunk_set_size(chunk_, rows); }

 private:
  duckdb_data_chunk chunk_;
  std::vector<duckdb_vector> vectors_;
  std::vector<void*> data_;
};

// The message of a file that stopped the reading.
std::string stopped(const Reading& reading, const StopReason& why, const platform::DirectoryEntry& entry) {
  FileProgress file;
  file.recordsAnnounced = reading.header.animCount;
  file.recordsConverted = reading.read;
  return "kestrum: " + fileStopText(why, file, entry.text());
}

void produce(duckdb_function_info info, duckdb_data_chunk output) {
  try {
    const auto* bound = static_cast<const Bound*>(duckdb_function_get_bind_data(info));
    auto* reading = static_cast<Reading*>(duckdb_function_get_init_data(info));
    FolderReader& reader = reading->reader;
    if (!reader.listing().completed()) {
      duckdb_function_set_error(info, ("kestrum: " + fileStopText(reader.listing(), {}, bound->folder)).c_str());
      return;
    }
    static const std::vector<Column> files = adbColumns();
    static const std::vector<Column> records = anmColumns();
    Chunk chunk(output, bound->records ? records : files);
    const std::size_t capacity = duckdb_vector_size();
    std::size_t rows = 0;
    const std::vector<platform::DirectoryEntry>& entries = reader.files();
    while (rows < capacity) {
      if (!reading->inFile) {
        if (reading->next >= entries.size()) break;
        const platform::DirectoryEntry& entry = entries[reading->next];
        reading->source.reset();
        reading->opened = reader.take(reading->next);
        reading->read = 0;
        reading->header = AdbHeader{};
        if (!reading->opened.file.isOpen()) {
          duckdb_function_set_error(info, stopped(*reading, notOpened(entry, reading->opened.file), entry).c_str());
          return;
        }
        reading->source.emplace(sourceOf(reading->opened));
        const HeaderRead header = readFileHeader(*reading->source, reading->header);
        if (header == HeaderRead::kTooShort) {
          ++reading->next;
          continue;
        }
        if (header == HeaderRead::kNotRead) {
          duckdb_function_set_error(info, stopped(*reading, recordNotRead(*reading->source), entry).c_str());
          return;
        }
        reading->count = recordsAnnounced(reading->header);
        reading->inFile = true;
        if (!bound->records) {
          const AdbHeader& h = reading->header;
          chunk.integer(0, rows, static_cast<std::int64_t>(reading->next + 1));
          chunk.text(1, rows, utf8OfLatin1(baseNameOf(entry.text()), reading->scratch));
          chunk.text(2, rows, utf8OfLatin1(nameText(h.name), reading->scratch));
          chunk.integer(3, rows, h.dword1);
          chunk.integer(4, rows, h.dword2);
          chunk.real(5, rows, tableValueOf(h.float3));
          chunk.real(6, rows, tableValueOf(h.float4));
          chunk.real(7, rows, tableValueOf(h.float5));
          ++rows;
        }
      }
      // The file's records: ADB_ANM's rows, or read through for the check
      // that the file holds them all.
      const platform::DirectoryEntry& entry = entries[reading->next];
      AnimRecord record;
      while (reading->read < reading->count && (!bound->records || rows < capacity)) {
        if (!readRecord(*reading->source, record)) {
          duckdb_function_set_error(info, stopped(*reading, recordNotRead(*reading->source), entry).c_str());
          return;
        }
        ++reading->read;
        if (!bound->records) continue;
        std::size_t c = 0;
        chunk.integer(c++, rows, reading->read);
        chunk.integer(c++, rows, static_cast<std::int64_t>(reading->next + 1));
        chunk.text(c++, rows, utf8OfLatin1(nameText(record.name), reading->scratch));
        chunk.integer(c++, rows, record.dword1);
        for (const std::uint32_t word : {record.dword2, record.dword3}) {
          for (const std::uint32_t field : splitBitFields(word)) chunk.integer(c++, rows, field);
        }
        chunk.integer(c++, rows, record.dword4);
        chunk.integer(c++, rows, record.dword5);
        chunk.real(c++, rows, tableValueOf(record.float6));
        for (const std::uint32_t word : record.dword7To18) chunk.integer(c++, rows, word);
        ++rows;
      }
      if (reading->read >= reading->count) {
        reading->inFile = false;
        reading->source.reset();
        reading->opened = OpenedAhead{};
        ++reading->next;
      }
    }
    chunk.setSize(rows);
  } catch (const std::bad_alloc&) {
    duckdb_function_set_error(info, "kestrum: out of memory");
  } catch (const std::exception& e) {
    duckdb_function_set_error(info, e.what());
  }
}

bool registerFunction(duckdb_connection connection, const char* name, duckdb_table_function_bind_t bindOne) {
  duckdb_table_function function = duckdb_create_table_function();
  duckdb_table_function_set_name(function, name);
  duckdb_logical_type text = duckdb_create_logical_type(DUCKDB_TYPE_VARCHAR);
  duckdb_table_function_add_parameter(function, text);
  duckdb_destroy_logical_type(&text);
  duckdb_table_function_set_bind(function, bindOne);
  duckdb_table_function_set_init(function, init);
  duckdb_table_function_set_function(function, produce);
  const bool registered = duckdb_register_table_function(connection, function) == DuckDBSuccess;
  duckdb_destroy_table_function(&function);
  return registered;
}

}  // namespace
}  // namespace kestrum

DUCKDB_EXTENSION_ENTRYPOINT(duckdb_connection connection, duckdb_extension_info info,
                            struct duckdb_extension_access* access) {
  if (!kestrum::registerFunction(connection, "read_adb", kestrum::bindFiles) ||
      !kestrum::registerFunction(connection, "read_anm", kestrum::bindRecords)) {
    access->set_error(info, "kestrum: the table functions could not be registered");
    return false;
  }
  return true;
}
