// What the CSV tools print, read back into rows of cells for comparison.
#ifndef KESTRUM_TESTS_CSV_PARSE_H
#define KESTRUM_TESTS_CSV_PARSE_H

#include <string>
#include <vector>

namespace kestrum::testing {

using Rows = std::vector<std::vector<std::string>>;

// RFC 4180 text (LF or CR LF line ends) as rows of cells.
inline Rows parseCsv(const std::string& text) {
  Rows rows;
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(std::move(cell));
      cell.clear();
    } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      if (c == '\r') ++i;
      row.push_back(std::move(cell));
      cell.clear();
      rows.push_back(std::move(row));
      row.clear();
    } else {
      cell += c;
    }
  }
  if (!cell.empty() || !row.empty()) {
    row.push_back(std::move(cell));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Miller's JSON output (a record per brace, a field per line) as rows of
// cells, the keys of the first record first.
inline Rows parseMillerJson(const std::string& text) {
  Rows rows;
  std::vector<std::string> keys;
  std::vector<std::string> values;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (line.rfind("}", 0) == 0) {
      if (rows.empty()) rows.push_back(keys);
      rows.push_back(values);
      keys.clear();
      values.clear();
      continue;
    }
    if (line.rfind("  \"", 0) != 0) continue;
    if (line.back() == ',') line.pop_back();
    const std::size_t colon = line.find("\": ");
    keys.push_back(line.substr(3, colon - 3));
    const std::string value = line.substr(colon + 3);
    if (value.empty() || value[0] != '"') {
      values.push_back(value);
      continue;
    }
    std::string text;  // a JSON string, unescaped
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
      if (value[i] != '\\') {
        text += value[i];
        continue;
      }
      const char e = value[++i];
      text += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
    }
    values.push_back(text);
  }
  return rows;
}

}  // namespace kestrum::testing

#endif  // KESTRUM_TESTS_CSV_PARSE_H
