// SQLite 3 database files written without SQLite, for the clients' databases of the fake cloud
// machine: one page for the schema and one leaf page per table, every column text.
#include "pal/testing.h"
#include "testing/kit_files.h"

namespace Tessmark::Meridox::PAL::Testing {
namespace {

constexpr std::size_t kPage = 4096;

void be(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) out[at + i] = static_cast<std::uint8_t>(value);
}

void varint(std::vector<std::uint8_t>& out, std::uint64_t value) {
  // Values below 2^56 only (enough here): seven bits a byte, the high bit marks "more".
  std::uint8_t bytes[9];
  int n = 0;
  do {
    bytes[n++] = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value);
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(bytes[i] | (i ? 0x80 : 0)));
}

using Field = std::variant<std::string, std::int64_t>;

// The record format: a header of serial types, then the values.
std::vector<std::uint8_t> record(const std::vector<Field>& fields) {
  std::vector<std::uint8_t> types, body;
  for (const Field& field : fields) {
    if (const auto* text = std::get_if<std::string>(&field)) {
      varint(types, 2 * text->size() + 13);
      body.insert(body.end(), text->begin(), text->end());
    } else {
      varint(types, 6);  // a 64-bit integer
      const std::uint64_t value = static_cast<std::uint64_t>(std::get<std::int64_t>(field));
      for (int shift = 56; shift >= 0; shift -= 8) body.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }
  // The header's size counts itself: one byte while it stays below 128.
  std::vector<std::uint8_t> out;
  if (types.size() + 1 >= 128) return {};
  out.push_back(static_cast<std::uint8_t>(types.size() + 1));
  out.insert(out.end(), types.begin(), types.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A table leaf page of the rows; headerAt is 100 on the first page (after the file header).
bool leafPage(std::vector<std::uint8_t>& file, std::size_t page, std::size_t headerAt,
              const std::vector<std::vector<std::uint8_t>>& records) {
  std::vector<std::uint8_t> cells;
  std::vector<std::size_t> offsets;
  std::size_t end = kPage;
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::vector<std::uint8_t> cell;
    // Larger payloads would spill to overflow pages.
    if (records[i].empty() || records[i].size() > kPage - 35) return false;
    varint(cell, records[i].size());
    varint(cell, i + 1);  // the row id
    cell.insert(cell.end(), records[i].begin(), records[i].end());
    if (cell.size() + 2 * (i + 1) + headerAt + 8 > end) return false;
    end -= cell.size();
    offsets.push_back(end);
    std::copy(cell.begin(), cell.end(), file.begin() + page * kPage + end);
  }
  const std::size_t at = page * kPage + headerAt;
  file[at] = 0x0D;  // a leaf page of a table
  be(file, at + 3, records.size(), 2);
  be(file, at + 5, end == kPage ? 0 : end, 2);
  for (std::size_t i = 0; i < offsets.size(); ++i) be(file, at + 8 + 2 * i, offsets[i], 2);
  return true;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> databaseBytes(const std::vector<DatabaseTable>& tables) {
  const std::size_t pages = 1 + tables.size();
  std::vector<std::uint8_t> file(pages * kPage, 0);
  const char magic[] = "SQLite format 3";
  std::copy(magic, magic + sizeof magic, file.begin());
  be(file, 16, kPage, 2);
  file[18] = file[19] = 1;  // rollback journal
  file[21] = 64, file[22] = 32, file[23] = 32;
  be(file, 24, 1, 4);      // change counter
  be(file, 28, pages, 4);  // size in pages
  be(file, 40, 1, 4);      // schema cookie
  be(file, 44, 4, 4);      // schema format
  be(file, 56, 1, 4);      // UTF-8
  be(file, 92, 1, 4);      // the size above is valid for this change counter
  be(file, 96, 3040001, 4);
  std::vector<std::vector<std::uint8_t>> schema;
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const DatabaseTable& table = tables[t];
    if (table.name.empty() || table.columns.empty()) return std::nullopt;
    std::string sql = "CREATE TABLE \"" + table.name + "\"(";
    for (std::size_t c = 0; c < table.columns.size(); ++c)
      sql += (c ? ", \"" : "\"") + table.columns[c] + "\" TEXT";
    sql += ")";
    schema.push_back(record({Field(std::string("table")), Field(table.name), Field(table.name),
                             Field(static_cast<std::int64_t>(t + 2)), Field(sql)}));
    std::vector<std::vector<std::uint8_t>> rows;
    for (const auto& row : table.rows) {
      if (row.size() != table.columns.size()) return std::nullopt;
      std::vector<Field> fields(row.begin(), row.end());
      rows.push_back(record(fields));
    }
    if (!leafPage(file, t + 1, 0, rows)) return std::nullopt;
  }
  if (!leafPage(file, 0, 100, schema)) return std::nullopt;
  return file;
}

bool writeDatabase(const std::wstring& path, const std::vector<DatabaseTable>& tables) {
  const auto bytes = databaseBytes(tables);
  return bytes && Detail::writeFile(path, bytes->data(), bytes->size());
}

}  // namespace Tessmark::Meridox::PAL::Testing
