// The Python module's native part, kestrum._kestrum: a folder read by the
// one reader of folders into columns, with the interpreter's lock released
// while the files are read; the package (kestrum/__init__.py) makes NumPy
// arrays and pandas frames of them, and exceptions of the failures.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adb/adb_format.h"
#include "export/folder_reader.h"
#include "export/number_text.h"
#include "export/reasons.h"
#include "export/table_rows.h"
#include "platform/platform.h"

namespace py = pybind11;

namespace kestrum {
namespace {

// Texts of a column as one block of bytes and where each ends.
struct TextColumn {
  std::string bytes;
  std::vector<std::size_t> ends;

  void add(std::string_view text) {
    bytes.append(text.data(), text.size());
    ends.push_back(bytes.size());
  }
  std::size_t size() const { return ends.size(); }
  std::string_view at(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(bytes.data() + begin, ends[i] - begin);
  }
};

// The columns of both tables, in the tables' order, and a file's reading as
// the one reader's visitor.
struct Columns {
  // ADB_ADB: ADB_ADB, FileName, Name, DWORD1, DWORD2, FLOAT3, FLOAT4, FLOAT5.
  std::vector<std::int64_t> adbIndex, adbDword1, adbDword2;
  TextColumn fileName, adbName;
  std::vector<double> float3, float4, float5;
  // ADB_ANM: ADB_ANM, ADB_ADB, Name, DWORD1, DWORD2_1..5, DWORD3_1..5,
  // DWORD4, DWORD5, FLOAT6, DWORD7..18.
  std::vector<std::int64_t> anmIndex, anmFile, anmDword1;
  TextColumn anmName;
  std::array<std::vector<std::int64_t>, 10> split;  // DWORD2_1..5, DWORD3_1..5
  std::vector<std::int64_t> dword4, dword5;
  std::vector<double> float6;
  std::array<std::vector<std::int64_t>, kTrailingDwordCount> dword7To18;

  int fileIndex = 0;
  std::string_view baseName;

  bool header(const AdbHeader& header) {
    adbIndex.push_back(fileIndex);
    fileName.add(baseName);
    adbName.add(nameText(header.name));
    adbDword1.push_back(header.dword1);
    adbDword2.push_back(header.dword2);
    float3.push_back(tableValueOf(header.float3));
    float4.push_back(tableValueOf(header.float4));
    float5.push_back(tableValueOf(header.float5));
    return true;
  }
  bool record(const AnimRecord& record, std::uint32_t recordIndex) {
    anmIndex.push_back(recordIndex);
    anmFile.push_back(fileIndex);
    anmName.add(nameText(record.name));
    anmDword1.push_back(record.dword1);
    const auto two = splitBitFields(record.dword2);
    const auto three = splitBitFields(record.dword3);
    for (std::size_t i = 0; i < kPackedFieldCount; ++i) {
      split[i].push_back(two[i]);
      split[kPackedFieldCount + i].push_back(three[i]);
    }
    dword4.push_back(record.dword4);
    dword5.push_back(record.dword5);
    float6.push_back(tableValueOf(record.float6));
    for (std::size_t i = 0; i < kTrailingDwordCount; ++i) dword7To18[i].push_back(record.dword7To18[i]);
    return true;
  }
  StopReason refusal() const { return {}; }
};

// An array that owns the vector it views, moved into it.
template <typename T>
py::array_t<T> arrayOf(std::vector<T>&& values) {
  if (values.empty()) return py::array_t<T>(0);
  auto* owned = new std::vector<T>(std::move(values));
  py::capsule free(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>(static_cast<py::ssize_t>(owned->size()), owned->data(), free);
}

// How a text column becomes Python objects.
enum class TextAs { kLatin1, kBytes, kFileSystem };

py::array textArray(const TextColumn& column, TextAs as) {
  py::array out(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(column.size())});
  auto** cells = static_cast<PyObject**>(out.mutable_data());
  for (std::size_t i = 0; i < column.size(); ++i) {
    const std::string_view text = column.at(i);
    const auto size = static_cast<Py_ssize_t>(text.size());
    PyObject* cell = as == TextAs::kBytes        ? PyBytes_FromStringAndSize(text.data(), size)
                     : as == TextAs::kLatin1     ? PyUnicode_DecodeLatin1(text.data(), size, nullptr)
                                                 : PyUnicode_DecodeFSDefaultAndSize(text.data(), size);
    if (cell == nullptr) throw py::error_already_set();
    Py_XDECREF(cells[i]);
    cells[i] = cell;
  }
  return out;
}

// Asks the interpreter, now and then (every 4096 records, and after every
// file), whether Ctrl+C (or another signal's handler) wants the reading to
// stop: the lock is taken for a moment, and the handler's exception stays
// set for the caller to raise.
class SignalCheck {
 public:
  bool operator()() {
    if (++calls_ % 4096 != 0) return stopped_;
    return now();
  }
  bool now() {
    if (stopped_) return true;
    py::gil_scoped_acquire held;
    stopped_ = PyErr_CheckSignals() != 0;
    return stopped_;
  }
  bool stopped() const { return stopped_; }

 private:
  unsigned calls_ = 0;
  bool stopped_ = false;
};

bool neverStopped() { return false; }

// The errno that stands for a failure, for OSError.
int errorNumberOf(const platform::Failure& failure) {
  using Kind = platform::Failure::Kind;
  switch (failure.kind) {
    case Kind::kSystem: return failure.code;
    case Kind::kHeld: return EAGAIN;
    case Kind::kNoReader:
    case Kind::kSocket: return ENXIO;
    case Kind::kNotAFile: return EINVAL;
    case Kind::kDirectory: return EISDIR;
    case Kind::kNone: break;
  }
  return 0;
}

// Reads folder (its path as the file system's bytes) into two dicts of
// columns, or, where a file stops the reading, a tuple that says why:
// (kind, errno or 0, message, file name as bytes, records announced, records
// held). kind is "listing", "open", "read", "cut" or "interrupted".
py::object read(const py::bytes& folder, const std::string& fileNames, const std::string& names) {
  platform::NativeString path = folder;
  if (path.empty() || path.back() != platform::kSeparator) path += platform::kSeparator;
  const TextAs fileNamesAs = fileNames == "bytes" ? TextAs::kBytes : fileNames == "latin-1" ? TextAs::kLatin1
                                                                                           : TextAs::kFileSystem;
  const TextAs namesAs = names == "bytes" ? TextAs::kBytes : TextAs::kLatin1;
  Columns columns;
  SignalCheck signals;
  Conversion failed;
  std::string failedName;
  StopReason listing;
  {
    py::gil_scoped_release released;
    FolderReader reader(path, neverStopped);
    listing = reader.listing();
    if (listing.completed()) {
      const std::vector<platform::DirectoryEntry>& files = reader.files();
      for (std::size_t i = 0; i < files.size(); ++i) {
        const platform::DirectoryEntry& entry = files[i];
        OpenedAhead opened = reader.take(i);
        if (!opened.file.isOpen()) {
          failed.why = notOpened(entry, opened.file);
          failedName = entry.text();
          break;
        }
        ByteSource source = sourceOf(opened);
        columns.fileIndex = static_cast<int>(i + 1);
        columns.baseName = baseNameOf(entry.text());
        failed = readAdbFile(source, columns, [&signals] { return signals(); });
        if (!failed.why.completed()) {
          failedName = entry.text();
          break;
        }
        if (signals.now()) break;
      }
    }
  }
  if (signals.stopped()) throw py::error_already_set();
  const auto failure = [&](const char* kind, const StopReason& why, const FileProgress& file,
                           const std::string& name) {
    const int code = errorNumberOf(why.failure);
    const std::string message = fileStopText(why, file, name);
    return py::make_tuple(kind, code, message, py::bytes(name), file.recordsAnnounced, file.recordsConverted);
  };
  if (!listing.completed()) {
    if (listing.stop == Stop::kInterrupted) throw py::error_already_set();
    return failure("listing", listing, {}, std::string(folder));
  }
  if (!failed.why.completed()) {
    switch (failed.why.stop) {
      case Stop::kFileNotOpened: return failure("open", failed.why, failed.file, failedName);
      case Stop::kFileCutShort: return failure("cut", failed.why, failed.file, failedName);
      case Stop::kInterrupted: throw py::error_already_set();
      default: return failure("read", failed.why, failed.file, failedName);
    }
  }
  py::dict adb;
  adb["ADB_ADB"] = arrayOf(std::move(columns.adbIndex));
  adb["FileName"] = textArray(columns.fileName, fileNamesAs);
  adb["Name"] = textArray(columns.adbName, namesAs);
  adb["DWORD1"] = arrayOf(std::move(columns.adbDword1));
  adb["DWORD2"] = arrayOf(std::move(columns.adbDword2));
  adb["FLOAT3"] = arrayOf(std::move(columns.float3));
  adb["FLOAT4"] = arrayOf(std::move(columns.float4));
  adb["FLOAT5"] = arrayOf(std::move(columns.float5));
  py::dict anm;
  anm["ADB_ANM"] = arrayOf(std::move(columns.anmIndex));
  anm["ADB_ADB"] = arrayOf(std::move(columns.anmFile));
  anm["Name"] = textArray(columns.anmName, namesAs);
  anm["DWORD1"] = arrayOf(std::move(columns.anmDword1));
  for (std::size_t word = 0; word < 2; ++word) {
    for (std::size_t field = 0; field < kPackedFieldCount; ++field) {
      anm[py::str("DWORD" + std::to_string(word + 2) + "_" + std::to_string(field + 1))] =
          arrayOf(std::move(columns.split[word * kPackedFieldCount + field]));
    }
  }
  anm["DWORD4"] = arrayOf(std::move(columns.dword4));
  anm["DWORD5"] = arrayOf(std::move(columns.dword5));
  anm["FLOAT6"] = arrayOf(std::move(columns.float6));
  for (std::size_t i = 0; i < kTrailingDwordCount; ++i) {
    anm[py::str("DWORD" + std::to_string(i + 7))] = arrayOf(std::move(columns.dword7To18[i]));
  }
  return py::make_tuple(adb, anm);
}

}  // namespace
}  // namespace kestrum

PYBIND11_MODULE(_kestrum, module) {
  module.doc() = "The native part of kestrum: a folder of .adb files read into columns";
  module.def("read", &kestrum::read, py::arg("folder"), py::arg("file_names"), py::arg("names"),
             "Reads folder (bytes) into two dicts of columns, or a tuple that says why it stopped");
  module.attr("version") = KESTRUM_VERSION;
}
