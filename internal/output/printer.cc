#include <algorithm>

#include "internal/output/output.h"
#include "internal/output/write.h"
#include "platform/json/json.h"
#include "platform/text/text.h"
#include "platform/yaml/yaml.h"

namespace vok::output {

namespace {

bool isRecord(const json::Value& v) { return v.is_object(); }

bool isRecordList(const json::Value& v) {
  return v.is_array() && std::all_of(v.items().begin(), v.items().end(), isRecord);
}

// A record's keys in byte order, each once.
std::vector<std::string> sortedKeys(const json::Value& record) {
  std::set<std::string> keys = ColumnSet(record);
  return {keys.begin(), keys.end()};
}

const json::Value& memberOf(const json::Value& record, const std::string& key) {
  static const json::Value null;
  const json::Value* v = record.find(key);
  return v ? *v : null;
}

// The text of one table cell; also of quiet lines.
std::string cellText(const json::Value& v) {
  switch (v.type()) {
    case json::Type::Null:
      return "";
    case json::Type::String:
      return v.text();
    case json::Type::Bool:
      return v.as_bool() ? "true" : "false";
    case json::Type::Number:
      return json::ShortNumber(v);
    case json::Type::Array:
    case json::Type::Object:
      break;
  }
  json::WriteOptions opts;
  opts.sort_keys = true;
  opts.escape_html = true;
  return json::Write(v, opts);
}

std::string jsonText(const json::Value& v) {
  json::WriteOptions opts;
  opts.indent = 2;
  return json::Write(v, opts) + "\n";
}

using Row = std::vector<std::string>;

// Columns padded to their widest cell plus two blanks. A row ends at its last
// non-empty cell: an empty last cell would otherwise leave trailing blanks.
// Keys and values come from the service: their terminal controls are escaped
// first, so that the widths are those of what is shown.
std::string aligned(std::vector<Row> rows) {
  std::vector<int> widths;
  for (auto& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); i++) {
      row[i] = text::EscapeControls(row[i]);
      widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    }
  }
  std::string out;
  for (const auto& row : rows) {
    size_t end = row.size();
    while (end > 0 && row[end - 1].empty()) end--;
    for (size_t i = 0; i < end; i++) {
      out += row[i];
      if (i + 1 < end) out.append(widths[i] - DisplayWidth(row[i]) + 2, ' ');
    }
    out += '\n';
  }
  return out;
}

void flatten(const std::string& path, const json::Value& v, std::vector<Row>& leaves) {
  if (v.is_array()) {
    if (v.items().empty()) {
      leaves.push_back({path, "[]"});
      return;
    }
    if (std::none_of(v.items().begin(), v.items().end(), isRecord)) {
      leaves.push_back({path, cellText(v)});
      return;
    }
    for (size_t i = 0; i < v.items().size(); i++) {
      flatten(path + "[" + std::to_string(i) + "]", v.items()[i], leaves);
    }
    return;
  }
  if (v.is_object()) {
    if (v.members().empty()) {
      leaves.push_back({path, "{}"});
      return;
    }
    for (const auto& key : sortedKeys(v)) {
      flatten(path.empty() ? key : path + "." + key, memberOf(v, key), leaves);
    }
    return;
  }
  leaves.push_back({path, cellText(v)});
}

std::string recordTable(const json::Value& record, const std::vector<std::string>& columns) {
  std::vector<Row> leaves;
  for (const auto& key : columns.empty() ? sortedKeys(record) : columns) {
    flatten(key, memberOf(record, key), leaves);
  }
  return aligned(std::move(leaves));
}

std::string listTable(const json::Value& list, const std::vector<std::string>& columns) {
  if (list.items().empty()) return "(no results)\n";
  // Keys that only later records hold are not shown.
  std::vector<std::string> cols = columns.empty() ? sortedKeys(list.items()[0]) : columns;
  std::vector<Row> rows;
  rows.reserve(list.items().size() + 1);
  rows.push_back(cols);
  for (const auto& record : list.items()) {
    Row row;
    row.reserve(cols.size());
    for (const auto& c : cols) row.push_back(cellText(memberOf(record, c)));
    rows.push_back(std::move(row));
  }
  return aligned(std::move(rows));
}

std::string idLine(const json::Value& record, const std::string& idField) {
  if (!idField.empty() && record.contains(idField)) return cellText(memberOf(record, idField));
  for (const auto& key : sortedKeys(record)) {
    if (text::HasSuffix(key, "_name") || text::HasSuffix(key, "_id")) {
      return cellText(memberOf(record, key));
    }
  }
  return cellText(record);
}

struct Request {
  const json::Value& value;
  const std::string& idField;
  const std::vector<std::string>& columns;
  bool list_expected;
};

base::Error renderTable(std::ostream* out, const Request& r) {
  if (isRecord(r.value)) return WriteOut(out, recordTable(r.value, r.columns));
  if (isRecordList(r.value)) return WriteOut(out, listTable(r.value, r.columns));
  return WriteOut(out, jsonText(r.value));
}

// Quiet lines are ids for scripts (`xargs vok ... get`): an id prints as it
// is. One that holds a terminal control would print as two lines, or drive
// the terminal, and an escape alone would print as another id's text
// ("a<LF>b" as the id "a\nb"), so such an id is written in double quotes with
// backslash escapes, which read back as the id; so is an id that begins
// with a double quote, so that a quoted line is never some id's own text.
class QuietWriter {
 public:
  QuietWriter(std::ostream* out, std::ostream* err) : out_(out), err_(err) {}

  base::Error Line(const std::string& id) {
    const bool quote = id.starts_with('"') || text::EscapeControls(id) != id;
    if (quote) ++quoted_;
    return WriteOut(out_, (quote ? text::Quote(id) : id) + "\n");
  }

  // Says once how many ids were quoted.
  void Report() const {
    if (quoted_ == 0 || err_ == nullptr) return;
    *err_ << "[warn] " << quoted_
          << " id(s) hold control characters or begin with a double quote: printed in double quotes with backslash "
             "escapes\n";
    err_->flush();
  }

 private:
  std::ostream* out_;
  std::ostream* err_;
  int quoted_ = 0;
};

base::Error quietLines(QuietWriter& w, const Request& r) {
  if (isRecord(r.value)) return w.Line(idLine(r.value, r.idField));
  if (isRecordList(r.value)) {
    for (const auto& record : r.value.items()) {
      RETURN_IF_ERROR(w.Line(idLine(record, r.idField)));
    }
    return nullptr;
  }
  // Texts, numbers and booleans as in cells; absent as an empty line; a list
  // of non-records as one line of compact JSON.
  return w.Line(cellText(r.value));
}

base::Error renderQuiet(const Printer& p, const Request& r) {
  if (r.value.is_null() && r.list_expected) return WriteOut(p.Out, "[]\n");
  QuietWriter w(p.Out, p.Err);
  base::Error err = quietLines(w, r);
  w.Report();
  return err;
}

base::Error renderYAML(std::ostream* out, const Request& r) {
  yaml::EmitOptions opts;
  opts.indent = 4;
  opts.sort_keys = true;
  opts.short_numbers = true;
  auto doc = yaml::Emit(r.value, opts);
  if (!doc.ok()) return WriteOut(out, jsonText(r.value));
  return WriteOut(out, *doc);
}

base::Error dispatch(const Printer& p, const Request& r) {
  if (p.Format == "yaml") return renderYAML(p.Out, r);
  if (p.Format == "quiet") return renderQuiet(p, r);
  if (p.Format == "table") return renderTable(p.Out, r);
  return WriteOut(p.Out, jsonText(r.value));
}

base::Error renderRecordYAML(std::ostream* out, const json::Value& record) {
  yaml::EmitOptions opts;
  opts.indent = 4;
  opts.sort_keys = false;
  opts.short_numbers = true;
  auto doc = yaml::Emit(record, opts);
  if (!doc.ok()) return WriteOut(out, jsonText(record));
  return WriteOut(out, *doc);
}

}  // namespace

base::Error Printer::RenderRecord(const json::Value& record, const std::string& idField) const {
  if (Format == "yaml") return renderRecordYAML(Out, record);
  if (Format == "quiet") return renderQuiet(*this, Request{record, idField, {}, false});
  return WriteOut(Out, jsonText(record));
}

base::Error Printer::Render(const json::Value& value, const std::string& idField) const {
  return RenderColumns(value, idField, {});
}

base::Error Printer::RenderColumns(const json::Value& value, const std::string& idField,
                                   const std::vector<std::string>& columns) const {
  return dispatch(*this, Request{value, idField, columns, false});
}

base::Error Printer::RenderList(const json::Value& list, const std::string& idField,
                                const std::vector<std::string>& columns) const {
  return dispatch(*this, Request{list, idField, columns, true});
}

}  // namespace vok::output
