/*
 * Runs libcsv over the whole text in one pass; its callbacks gather fields into a row and finished
 * rows into one Records passed through the data pointer.
 */
#include "csv_reader.h"

#include <csv.h>

namespace {

struct Records {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
};

void on_field(void* s, std::size_t n, void* data) {
  static_cast<Records*>(data)->row.emplace_back(static_cast<const char*>(s), n);
}

// Blanks are data: RFC 4180 trims nothing (libcsv trims blanks and tabs
// around a field unless told otherwise).
int no_blanks(unsigned char) { return 0; }

void on_record(int, void* data) {
  auto* r = static_cast<Records*>(data);
  r->rows.push_back(std::move(r->row));
  // A moved-from vector has unspecified contents, so empty it before the next record's fields
  // arrive.
  r->row.clear();
}

}  // namespace

std::optional<std::vector<std::vector<std::string>>> read_csv(std::string_view text) {
  csv_parser p;
  if (csv_init(&p, CSV_STRICT | CSV_STRICT_FINI) != 0) return std::nullopt;
  csv_set_space_func(&p, no_blanks);
  Records r;
  // A short count means parsing stopped at an error; csv_fini delivers a last record without a
  // line end, and fails inside an open quote.
  const bool ok = csv_parse(&p, text.data(), text.size(), on_field, on_record, &r) == text.size() &&
                  csv_fini(&p, on_field, on_record, &r) == 0;
  csv_free(&p);
  if (!ok) return std::nullopt;
  return r.rows;
}
