// The DuckDB extension kestrum, on DuckDB's C extension API: the table
// functions read_adb('DIR') and read_anm('DIR') give the rows of ADB_ADB and
// ADB_ANM of a folder, read by the one reader of folders, with the tables'
// column names, BIGINT, DOUBLE and VARCHAR (the names' bytes as Latin-1
// characters, as the guide's iconv step makes them), batch of files by
// batch and chunk by chunk: what is held is a few chunks of rows and the
// files in hand, never the folder. A file that stops the reading is an
// error naming it.
#define DUCKDB_EXTENSION_NAME kestrum
#include "duckdb_extension.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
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

// Rows decoded and in DuckDB's own layout (a column of 64-bit values each,
// the texts in UTF-8 end to end), up to a chunk's worth, all of one batch of
// files, that the query's thread copies into its chunks.
class Block {
 public:
  Block(const std::vector<Column>& columns, std::size_t capacity)
      : capacity_(capacity), values_(columns.size()), texts_(columns.size()) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (columns[c].kind == Kind::kVarchar) {
        texts_[c].ends.resize(capacity);
      } else {
        values_[c].resize(capacity);
      }
    }
  }
  bool full() const { return rows == capacity_; }
  // The row being filled (rows), column by column.
  void integer(std::size_t column, std::int64_t v) { values_[column][rows] = v; }
  void real(std::size_t column, double v) { std::memcpy(&values_[column][rows], &v, sizeof v); }
  // The Latin-1 characters that text's bytes stand for, in UTF-8.
  void text(std::size_t column, std::string_view latin1) {
    Texts& texts = texts_[column];
    for (const char c : latin1) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80) {
        texts.bytes += c;
      } else {
        texts.bytes += static_cast<char>(0xC0 | byte >> 6);
        texts.bytes += static_cast<char>(0x80 | (byte & 0x3F));
      }
    }
    texts.ends[rows] = texts.bytes.size();
  }
  void clear() {
    rows = 0;
    endsBatch = false;
    for (Texts& texts : texts_) texts.bytes.clear();
  }
  // Rows [from, from + count) into chunk's rows from at on.
  void copyTo(duckdb_data_chunk chunk, std::size_t from, std::size_t at, std::size_t count) const {
    for (std::size_t c = 0; c < values_.size(); ++c) {
      duckdb_vector vector = duckdb_data_chunk_get_vector(chunk, c);
      if (!values_[c].empty()) {
        std::memcpy(static_cast<std::int64_t*>(duckdb_vector_get_data(vector)) + at, values_[c].data() + from,
                    count * sizeof(std::int64_t));
        continue;
      }
      const Texts& texts = texts_[c];
      std::size_t begin = from == 0 ? 0 : texts.ends[from - 1];
      for (std::size_t row = from; row < from + count; ++row) {
        duckdb_vector_assign_string_element_len(vector, at + row - from, texts.bytes.data() + begin,
                                                texts.ends[row] - begin);
        begin = texts.ends[row];
      }
    }
  }

  std::size_t rows = 0;
  bool endsBatch = false;  // its rows are the last of their batch

 private:
  struct Texts {
    std::string bytes;
    std::vector<std::size_t> ends;  // by row
  };
  std::size_t capacity_;
  std::vector<std::vector<std::int64_t>> values_;  // by column, the texts' empty
  std::vector<Texts> texts_;                       // by column, the others' empty
};

// The reading of a folder, from one call of the function to the next.
//
// A query's thread that read the files itself would spend most of its time
// waiting for the system (an open, two reads and a close a file: some 3
// microseconds on a warm disk) and decoding. Instead kThreads threads of the
// reading's own read and decode the files, in batches of kBatchFiles
// consecutive ones (batch k on thread k % kThreads, each thread its files
// in order, through reading ahead of its own where the storage waits),
// into blocks of rows that the query's thread takes batch after batch, in
// order, and copies into its chunks. What is held is kBlocks blocks a
// thread (a chunk each) and the files in hand, never the folder. The first
// file, in order, that stops the reading is the one the query's error
// names: a thread that meets one stops there, and the query's thread comes
// to it only once every row before it was taken.
class Reading {
 public:
  Reading(const std::string& folder, bool records)
      : reader_(folder.empty() || folder.back() == platform::kSeparator ? folder : folder + platform::kSeparator,
                [] { return false; }),
        folder_(folder),
        records_(records),
        columns_(records ? anmColumns() : adbColumns()),
        capacity_(duckdb_vector_size()) {}
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  // Ends the reading, whether or not the query took every row (a LIMIT,
  // an error, an interruption): each thread ends at its next file or
  // block and is joined.
  ~Reading() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    room_.notify_all();
    for (Thread& thread : threads_) {
      if (thread.thread.joinable()) thread.thread.join();
    }
  }

  // The next chunk's rows into chunk (none at the end); false, with the
  // message, where a file stopped the reading.
  bool next(duckdb_data_chunk chunk, std::string& failure) {
    if (!reader_.listing().completed()) {
      failure = "kestrum: " + fileStopText(reader_.listing(), {}, folder_);
      return false;
    }
    const std::size_t batches = (reader_.files().size() + kBatchFiles - 1) / kBatchFiles;
    if (threads_.empty() && batches > 0) start(batches);
    std::size_t rows = 0;
    while (rows < capacity_ && batch_ < batches) {
      Thread& thread = threads_[batch_ % threads_.size()];
      if (block_ == nullptr) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return thread.readyCount > 0 || thread.failed; });
        if (thread.readyCount == 0) {
          failure = thread.failure;
          return false;
        }
        block_ = std::move(thread.ready[thread.readyFirst]);
        thread.readyFirst = (thread.readyFirst + 1) % kBlocks;
        --thread.readyCount;
        from_ = 0;
      }
      const std::size_t count = std::min(block_->rows - from_, capacity_ - rows);
      block_->copyTo(chunk, from_, rows, count);
      rows += count;
      from_ += count;
      if (from_ == block_->rows) {
        if (block_->endsBatch) ++batch_;
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          thread.spare.push_back(std::move(block_));
        }
        room_.notify_all();
      }
    }
    duckdb_data_chunk_set_size(chunk, rows);
    return true;
  }

 private:
  // Four threads read a folder of small files on a warm disk in some 0.4 of
  // the time one takes (8 or 16 take longer: their opens in one folder
  // wait for each other), and on two processors as fast as two do.
  static constexpr std::size_t kThreads = 4;
  static constexpr std::size_t kBatchFiles = 64;
  static constexpr std::size_t kBlocks = 3;  // a thread's: one filled, two handed on

  struct Thread {
    std::thread thread;
    // Under mutex_: the blocks it may fill (null: not made yet), those it
    // handed on (a ring), and why it stopped, where a file stopped it.
    std::vector<std::unique_ptr<Block>> spare = std::vector<std::unique_ptr<Block>>(kBlocks);
    std::unique_ptr<Block> ready[kBlocks];
    std::size_t readyFirst = 0;
    std::size_t readyCount = 0;
    bool failed = false;
    std::string failure;
  };

  void start(std::size_t batches) {
    threads_ = std::vector<Thread>(std::min(kThreads, batches));
    for (std::size_t t = 0; t < threads_.size(); ++t) {
      threads_[t].thread = std::thread([this, t, batches] { readBatches(threads_[t], t, batches); });
    }
  }

  // A block for thread to fill, once it has one to spare; null once the
  // query is done with the reading.
  std::unique_ptr<Block> spare(Thread& thread) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return ended_ || !thread.spare.empty(); });
    if (ended_) return nullptr;
    std::unique_ptr<Block> block = std::move(thread.spare.back());
    thread.spare.pop_back();
    lock.unlock();
    if (block == nullptr) return std::make_unique<Block>(columns_, capacity_);
    block->clear();
    return block;
  }
  void hand(Thread& thread, std::unique_ptr<Block> block) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      thread.ready[(thread.readyFirst + thread.readyCount) % kBlocks] = std::move(block);
      ++thread.readyCount;
    }
    ready_.notify_one();
  }
  void fail(Thread& thread, std::string why) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      thread.failed = true;
      thread.failure = std::move(why);
    }
    ready_.notify_one();
  }

  // Thread t's batches, in order, until they end, a file stops the reading
  // or the query is done with it.
  void readBatches(Thread& thread, std::size_t t, std::size_t batches) {
    try {
      // The thread's files, in its order, read as the run reads them:
      // ahead of their turn where the storage waits.
      const std::vector<platform::DirectoryEntry>& files = reader_.files();
      std::vector<platform::DirectoryEntry> mine;
      for (std::size_t batch = t; batch < batches; batch += threads_.size()) {
        mine.insert(mine.end(), files.begin() + batch * kBatchFiles,
                    files.begin() + std::min(files.size(), (batch + 1) * kBatchFiles));
      }
      ReadAhead ahead(reader_.directory(), mine, [] { return false; });
      std::size_t taken = 0;
      for (std::size_t batch = t; batch < batches; batch += threads_.size()) {
        std::unique_ptr<Block> block = spare(thread);
        const std::size_t end = std::min(files.size(), (batch + 1) * kBatchFiles);
        for (std::size_t file = batch * kBatchFiles; file < end && block != nullptr; ++file) {
          if (!readFile(file, ahead.take(taken++), thread, block)) return;
        }
        if (block == nullptr) return;
        block->endsBatch = true;
        hand(thread, std::move(block));
      }
    } catch (const std::bad_alloc&) {
      fail(thread, "kestrum: out of memory");
    } catch (const std::exception& e) {
      fail(thread, e.what());
    }
  }

  // One file's rows, as the reader hands them, into the thread's block,
  // which is handed on (and the rows go on in a spare one) whenever it is
  // full; the block is null, and the file refused, once the query is done
  // with the reading. ADB_ADB's reading reads the records through all the
  // same, for the check that the file holds them all.
  class Rows {
   public:
    Rows(Reading& reading, Thread& thread, std::unique_ptr<Block>& block, std::size_t index,
         const platform::DirectoryEntry& entry)
        : reading_(reading), thread_(thread), block_(block), index_(index), entry_(entry) {}

    bool header(const AdbHeader& header) {
      if (reading_.records_) return true;
      if (!room()) return false;
      block_->integer(0, static_cast<std::int64_t>(index_ + 1));
      block_->text(1, baseNameOf(entry_.text()));
      block_->text(2, nameText(header.name));
      block_->integer(3, header.dword1);
      block_->integer(4, header.dword2);
      block_->real(5, tableValueOf(header.float3));
      block_->real(6, tableValueOf(header.float4));
      block_->real(7, tableValueOf(header.float5));
      ++block_->rows;
      return true;
    }
    bool record(const AnimRecord& record, std::uint32_t recordIndex) {
      if (!reading_.records_) return true;
      if (!room()) return false;
      std::size_t c = 0;
      block_->integer(c++, recordIndex);
      block_->integer(c++, static_cast<std::int64_t>(index_ + 1));
      block_->text(c++, nameText(record.name));
      block_->integer(c++, record.dword1);
      for (const std::uint32_t word : {record.dword2, record.dword3}) {
        for (const std::uint32_t field : splitBitFields(word)) block_->integer(c++, field);
      }
      block_->integer(c++, record.dword4);
      block_->integer(c++, record.dword5);
      block_->real(c++, tableValueOf(record.float6));
      for (const std::uint32_t word : record.dword7To18) block_->integer(c++, word);
      ++block_->rows;
      return true;
    }
    static StopReason refusal() { return StopReason::of(Stop::kInterrupted); }

   private:
    bool room() {
      if (block_->full()) {
        reading_.hand(thread_, std::move(block_));
        block_ = reading_.spare(thread_);
      }
      return block_ != nullptr;
    }

    Reading& reading_;
    Thread& thread_;
    std::unique_ptr<Block>& block_;
    std::size_t index_;
    const platform::DirectoryEntry& entry_;
  };

  // File index's rows into block (see Rows). False where the file stopped
  // the reading.
  bool readFile(std::size_t index, OpenedAhead opened, Thread& thread, std::unique_ptr<Block>& block) {
    const platform::DirectoryEntry& entry = reader_.files()[index];
    Conversion c;
    if (opened.file.isOpen()) {
      ByteSource source = sourceOf(opened);
      Rows rows(*this, thread, block, index, entry);
      c = readAdbFile(source, rows, [] { return false; });
    } else {
      c.why = notOpened(entry, opened.file);
    }
    if (c.why.completed() || block == nullptr) return true;
    fail(thread, "kestrum: " + fileStopText(c.why, c.file, entry.text()));
    return false;
  }

  FolderReader reader_;  // listed at the query's init, read by the threads
  const std::string folder_;  // as the query names it
  const bool records_;
  const std::vector<Column> columns_;
  const std::size_t capacity_;  // rows a chunk

  // The query's thread's alone.
  std::vector<Thread> threads_;   // made at the first chunk
  std::size_t batch_ = 0;         // the batch whose rows come next
  std::unique_ptr<Block> block_;  // the block in hand, of that batch
  std::size_t from_ = 0;          // its next row

  std::mutex mutex_;
  std::condition_variable ready_;  // a thread handed a block on, or stopped
  std::condition_variable room_;   // a block was given back, or the reading ended
  bool ended_ = false;             // the query is done with the reading
};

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
    auto* reading = new Reading(bound->folder, bound->records);
    duckdb_init_set_init_data(info, reading, destroyReading);
    duckdb_init_set_max_threads(info, 1);
  } catch (const std::exception& e) {
    duckdb_init_set_error(info, e.what());
  }
}

void produce(duckdb_function_info info, duckdb_data_chunk output) {
  try {
    std::string failure;
    if (!static_cast<Reading*>(duckdb_function_get_init_data(info))->next(output, failure)) {
      duckdb_function_set_error(info, failure.c_str());
    }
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
