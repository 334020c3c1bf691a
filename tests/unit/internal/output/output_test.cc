/*
 * Renders small JSON values through Printer into string streams and compares the exact text of the
 * table, json, yaml and quiet forms. Cases mostly run from J, which parses the input, through Out
 * and Render, which demand a silent standard error and no returned error; Quiet hands standard
 * error back for the cases that expect a warning. The last tests cover the functions around the
 * printer: format names, column choice and error echo. No state is shared between tests, as each
 * rendering makes its own streams.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "internal/output/output.h"
#include "platform/json/json.h"
#include "platform/yaml/yaml.h"

namespace {

using vok::output::Printer;

// A parse failure is recorded but does not stop the test, which goes on with a null value; look
// for this failure first when later comparisons fail too.
json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

struct Rendered {
  std::string out;
  base::Error err;
};

// The list flag picks RenderList over RenderColumns; the two differ for an absent value. Standard
// error must stay empty here, so quiet ids that need quoting have to go through Quiet instead.
Rendered Render(const std::string& format, const json::Value& v, const std::string& id = "",
                const std::vector<std::string>& columns = {}, bool list = false) {
  std::ostringstream out, err;
  Printer p{&out, &err, format};
  base::Error e = list ? p.RenderList(v, id, columns) : p.RenderColumns(v, id, columns);
  EXPECT_EQ(err.str(), "");
  return {out.str(), e};
}

// Also requires a null error, so a failing write cannot be tested through this helper.
std::string Out(const std::string& format, const json::Value& v, const std::string& id = "",
                const std::vector<std::string>& columns = {}, bool list = false) {
  Rendered r = Render(format, v, id, columns, list);
  EXPECT_EQ(r.err, nullptr) << base::Msg(r.err);
  return r.out;
}

TEST(OutputPrinter, RecordInEveryFormat) {
  json::Value rec = J(R"({"name":"a<b","size":2,"tags":["x","y"]})");
  EXPECT_EQ(Out("table", rec), "name  a<b\nsize  2\ntags  [\"x\",\"y\"]\n");
  EXPECT_EQ(Out("json", rec),
            "{\n  \"name\": \"a<b\",\n  \"size\": 2,\n  \"tags\": [\n    \"x\",\n"
            "    \"y\"\n  ]\n}\n");
  // No key here ends in _id or _name, so the quiet form falls back to the whole record as compact
  // JSON, where < is escaped although the indented form above keeps it.
  EXPECT_EQ(Out("quiet", rec), "{\"name\":\"a\\u003cb\",\"size\":2,\"tags\":[\"x\",\"y\"]}\n");
  std::string yaml = Out("yaml", rec);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(yaml.rfind("name: a<b\nsize: 2\ntags:\n", 0), 0u) << yaml;
  // An unknown format name prints JSON.
  EXPECT_EQ(Out("xml", rec), Out("json", rec));
}

// A record keeps its field order in every form, where a map's keys are sorted.
TEST(OutputPrinter, RecordFormKeepsFieldOrder) {
  // The keys are deliberately out of alphabetical order: sorting would move a_list to the front
  // and valid to the end.
  json::Value rec = J(R"({"valid":false,"instance_name":"web","fields":[],"a_list":["x"]})");
  const std::string json_form =
      "{\n  \"valid\": false,\n  \"instance_name\": \"web\",\n  \"fields\": [],\n"
      "  \"a_list\": [\n    \"x\"\n  ]\n}\n";
  struct Case {
    std::string format, want;
  };
  const Case cases[] = {
      {"table", json_form},
      {"json", json_form},
      {"yaml", "valid: false\ninstance_name: web\nfields: []\na_list:\n    - x\n"},
      {"quiet", "web\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    // RenderRecord is called directly because the helpers reach only RenderList and RenderColumns.
    // Its table form is the indented JSON, not aligned rows.
    Printer p{&out, &err, c.format};
    EXPECT_EQ(p.RenderRecord(rec, "instance_name"), nullptr) << c.format;
    EXPECT_EQ(out.str(), c.want) << c.format;
    EXPECT_EQ(err.str(), "");
  }
}

TEST(OutputPrinter, ListsEmptyAndAbsent) {
  // The first record spells b before a, yet the columns come out as a, b, because map keys are
  // sorted.
  json::Value list = J(R"([{"b":1,"a":"x"},{"a":"yy","c":3}])");
  // Columns come from the first record; "c" only in a later one is dropped,
  // a missing "b" gives an empty cell (and no trailing blanks).
  EXPECT_EQ(Out("table", list), "a   b\nx   1\nyy\n");
  EXPECT_EQ(Out("quiet", J(R"([{"x_id":"1"},{"x_id":"2"}])")), "1\n2\n");

  json::Value empty = json::Value::MakeArray();
  json::Value absent;
  // absent_list is the text RenderList gives for a null value, absent_value the text RenderColumns
  // gives. They part only in the quiet form: "[]" against a blank line.
  struct Case {
    const char* format;
    std::string empty, absent_list, absent_value;
  };
  const Case cases[] = {
      {"table", "(no results)\n", "null\n", "null\n"},
      {"json", "[]\n", "null\n", "null\n"},
      {"quiet", "", "[]\n", "\n"},
      {"yaml", "[]\n", "null\n", "null\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Out(c.format, empty, "", {}, true), c.empty);
    // An empty array, unlike a null, prints the same with and without the list flag.
    EXPECT_EQ(Out(c.format, empty), c.empty);
    EXPECT_EQ(Out(c.format, absent, "", {}, true), c.absent_list);
    EXPECT_EQ(Out(c.format, absent), c.absent_value);
  }
}

TEST(OutputPrinter, NonRecordsInTableFormArePrintedAsJSON) {
  // One element that is no record is enough to send the whole list to JSON, even though the second
  // element could have filled a row.
  EXPECT_EQ(Out("table", J(R"([1,{"a":2}])")), "[\n  1,\n  {\n    \"a\": 2\n  }\n]\n");
  EXPECT_EQ(Out("table", J(R"("text")")), "\"text\"\n");
  EXPECT_EQ(Out("table", J("12")), "12\n");
  // A bare text loses its JSON quotes in the quiet form, while the table form above keeps them.
  EXPECT_EQ(Out("quiet", J(R"("text")")), "text\n");
  EXPECT_EQ(Out("quiet", J("true")), "true\n");
  // Only lists of records are split into lines; a list of plain texts stays one compact JSON line.
  EXPECT_EQ(Out("quiet", J(R"(["x","y"])")), "[\"x\",\"y\"]\n");
}

TEST(OutputPrinter, Flattening) {
  // Records open into dotted paths and the list of records into [0], while the empty list stays a
  // cell of its own. The longest path, spec.disks[0].size, has 18 characters, so values start
  // after 20.
  json::Value rec = J(R"({"tags":[],"spec":{"disks":[{"size":2}],"cpu":1}})");
  EXPECT_EQ(Out("table", rec),
            "spec.cpu            1\n"
            "spec.disks[0].size  2\n"
            "tags                []\n");
  // A list holding at least one record is indexed; others are one JSON cell,
  // map keys sorted and HTML characters escaped.
  EXPECT_EQ(Out("table", J(R"({"l":[1,{"a":{}}],"m":{"n":["<",{"z":1,"b":"&"}]}})")),
            "l[0]      1\n"
            "l[1].a    {}\n"
            "m.n[0]    <\n"
            "m.n[1].b  &\n"
            "m.n[1].z  1\n");
  // The list k directly holds only another list, so it is one JSON cell; the record one level
  // further down does not cause indexing.
  EXPECT_EQ(Out("table", J(R"({"m":{"k":[["<",{"z":1,"b":2}]]}})")), "m.k  [[\"\\u003c\",{\"b\":2,\"z\":1}]]\n");
  // Rows of a list are not flattened: m stays one column and its record becomes a compact JSON
  // cell.
  EXPECT_EQ(Out("table", J(R"([{"m":{"z":null,"a":"&"}}])")), "m\n{\"a\":\"\\u0026\",\"z\":null}\n");
}

TEST(OutputPrinter, Columns) {
  json::Value rec = J(R"({"name":"a","size":2,"id":"i"})");
  // Rows follow the requested order, not the sorted one, and an unknown name still gets its row,
  // with nothing after it.
  EXPECT_EQ(Out("table", rec, "", {"size", "name", "missing"}), "size     2\nname     a\nmissing\n");
  json::Value list = J(R"([{"a":"x","b":1,"c":"<"},{"a":"y"}])");
  // A column asked for twice is printed twice. The second record has no c, so its row starts with
  // three blanks to keep y under a, and its empty last cell adds none.
  EXPECT_EQ(Out("table", list, "", {"c", "a", "c"}), "c  a  c\n<  x  <\n   y\n");
  // Other forms carry every field.
  EXPECT_EQ(Out("json", rec, "", {"size"}), Out("json", rec));
}

TEST(OutputPrinter, EmptyLastCellLeavesNoTrailingBlanks) {
  EXPECT_EQ(Out("table", J(R"({"region":"","access_key_id":"AK"})")), "access_key_id  AK\nregion\n");
  // Blanks are dropped only at the end of a row: the first row stops after 1, while the empty
  // leading cell of the second is still padded so that 2 stands under b.
  EXPECT_EQ(Out("table", J(R"([{"a":"1","b":"","c":""},{"a":"","b":"2","c":"3"}])")), "a  b  c\n1\n   2  3\n");
  // A cell's own blanks are kept.
  EXPECT_EQ(Out("table", J(R"({"k":"v  "})")), "k  v  \n");
}

TEST(OutputPrinter, EastAsianWidthAlignment) {
  // Width is counted in terminal columns, not bytes or code points: 日本 takes 4 columns, and e with
  // the combining accent takes 1 though it is two code points. With a column 4 wide plus 2 blanks,
  // ab is followed by 4 blanks, 日本 by 2 and the accented e by 5.
  json::Value list = J(R"([{"n":"ab","v":"1"},{"n":"日本","v":"2"},{"n":"e\u0301","v":"3"}])");
  EXPECT_EQ(Out("table", list),
            "n     v\n"
            "ab    1\n"
            "日本  2\n"
            "e\u0301     3\n");
}

// An integer literal keeps every digit in every form, whatever its size; any
// other number is in the short float form in cells, quiet lines and YAML, and
// as written in JSON.
TEST(OutputPrinter, IntegersExactShortFloatsElsewhere) {
  struct Case {
    const char* literal;
    const char* shown;  // table, quiet and YAML
  };
  // 9007199254740993 is 2^53 + 1, which no double holds, so a detour through double would show as
  // a final 2, as it does in the row written with .0. The literal's spelling decides: 1500000
  // stays whole, 1.5E6 becomes 1.5e+06.
  const Case cases[] = {
      {"9007199254740993", "9007199254740993"},
      {"-9007199254740993", "-9007199254740993"},
      {"12345678901234567890", "12345678901234567890"},
      {"-123456789012345678901234567890", "-123456789012345678901234567890"},
      {"-0", "-0"},
      {"1700000000", "1700000000"},
      {"100000", "100000"},
      {"1500000", "1500000"},
      {"1.7e9", "1.7e+09"},
      {"1.5E6", "1.5e+06"},
      {"9007199254740993.0", "9.007199254740992e+15"},
      {"100000.0", "100000"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"0.5", "0.5"},
      {"-0.0", "-0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    std::string literal = c.literal, shown = c.shown;
    json::Value rec = J(R"({"n_id":)" + literal + "}");
    // The second column, z, makes the padding after the number visible.
    json::Value list = J(R"([{"n_id":)" + literal + R"(,"z":"-"}])");
    EXPECT_EQ(Out("table", rec), "n_id  " + shown + "\n");
    // The column is as wide as the longer of the number and the four-character head n_id, plus two
    // blanks. For 1e-05 the head gets 3 blanks and the cell 2; for 0.5 the head gets 2 and the
    // cell 3.
    std::string pad(std::max<size_t>(shown.size(), 4) - 4 + 2, ' ');
    std::string cell_pad(std::max<size_t>(shown.size(), 4) - shown.size() + 2, ' ');
    EXPECT_EQ(Out("table", list), "n_id" + pad + "z\n" + shown + cell_pad + "-\n");
    EXPECT_EQ(Out("quiet", rec), shown + "\n");
    EXPECT_EQ(Out("quiet", list), shown + "\n");
    EXPECT_EQ(Out("quiet", J(literal)), shown + "\n");
    EXPECT_EQ(Out("yaml", rec), "n_id: " + shown + "\n");
    EXPECT_EQ(Out("json", rec), "{\n  \"n_id\": " + literal + "\n}\n");
    // Nested and listed numbers take the same road.
    EXPECT_EQ(Out("table", J(R"({"m":{"k":[)" + literal + "]}}")), "m.k  [" + literal + "]\n");
    // The table cell above is compact JSON and keeps the literal, such as 1.5E6, whereas the YAML
    // item shows 1.5e+06.
    EXPECT_EQ(Out("yaml", J(R"({"m":[)" + literal + "]}")), "m:\n    - " + shown + "\n");
  }
}

// The quiet form's standard output and standard error.
struct QuietRun {
  std::string out, err;
};
// Returns standard error instead of requiring it to be empty, since the notice about quoted ids
// goes there.
QuietRun Quiet(const json::Value& v, const std::string& id = "") {
  std::ostringstream out, err;
  Printer p{&out, &err, "quiet"};
  EXPECT_EQ(p.Render(v, id), nullptr);
  return {out.str(), err.str()};
}

// The count is part of the text, so this matches only runs in which exactly one id was quoted.
const std::string kQuotedOne =
    "[warn] 1 id(s) hold control characters or begin with a double quote: printed in double quotes with backslash "
    "escapes\n";

// Texts from the service reach a terminal in tables and quiet lines: their
// controls are shown as escapes and cannot move the cursor, set the title or
// fake a row; JSON and YAML carry them in their own escapes, as before.
TEST(OutputPrinter, ControlsEscapedInTableAndQuiet) {
  struct Case {
    const char* name;
    const char* json;   // the value as a JSON text literal
    const char* shown;  // in a cell; in a quiet line too, in double quotes, when it holds an escape
  };
  // BEL, CR and LF use their short escapes, ESC, NUL and DEL two hex digits, and the C1 controls
  // four. Tab and backslash pass unchanged, so a cell alone cannot tell a typed \n from an escaped
  // line feed; the quiet form adds quotes for that.
  const Case cases[] = {
      {"ESC", R"("a\u001b[2Jb")", "a\\x1b[2Jb"},
      {"BEL", R"("\u0007")", "\\a"},
      {"CR", R"("a\rb")", "a\\rb"},
      {"LF", R"("a\nb")", "a\\nb"},
      {"NUL", R"("\u0000")", "\\x00"},
      {"DEL", R"("\u007f")", "\\x7f"},
      {"C1 CSI", R"("\u009b2J")", "\\u009b2J"},
      {"C1 NEL", R"("a\u0085")", "a\\u0085"},
      {"tab kept", R"("a\tb")", "a\tb"},
      {"printable non-ASCII kept", R"("é日本\u00a0x")", "é日本\u00a0x"},
      {"backslash kept", R"("a\\b")", "a\\b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value v = J(c.json);
    std::string shown = c.shown;
    json::Value rec = json::Object({{"name", v}});
    EXPECT_EQ(Out("table", rec), "name  " + shown + "\n");
    EXPECT_EQ(Out("table", json::Array({rec})), "name\n" + shown + "\n");
    // Derived by comparison, so the rows whose text is kept expect neither quotes nor a warning.
    const bool escaped = shown != v.text();
    const QuietRun quiet = {(escaped ? "\"" + shown + "\"" : shown) + "\n", escaped ? kQuotedOne : ""};
    // A record, a list of one record and a bare text must all give the same line and the same
    // notice.
    for (const QuietRun& got : {Quiet(rec, "name"), Quiet(json::Array({rec}), "name"), Quiet(v)}) {
      EXPECT_EQ(got.out, quiet.out);
      EXPECT_EQ(got.err, quiet.err);
    }
    // Keys, as paths and column heads, are escaped alike.
    EXPECT_EQ(Out("table", json::Object({{"k" + v.text(), "v"}})), "k" + shown + "  v\n");
    EXPECT_EQ(Out("table", json::Array({json::Object({{v.text(), 1}})})), shown + "\n1\n");
    // JSON and YAML keep their own forms.
    json::WriteOptions indented;
    indented.indent = 2;
    // The expected text comes from the JSON writer itself, so this pins that the printer adds a
    // final newline and no escaping of its own.
    EXPECT_EQ(Out("json", rec), json::Write(rec, indented) + "\n");
    EXPECT_EQ(Out("yaml", rec), *yaml::Emit(rec));
  }

  // A name written to retitle the window, clear the screen and add a row.
  json::Value list = J(R"([{"workspace_name":"\u001b]0;owned\u0007\u001b[2Jx\r\nfake-line","id":"1"},)"
                       R"({"workspace_name":"b","id":"2"}])");
  std::string table = Out("table", list);
  EXPECT_EQ(table,
            "id  workspace_name\n"
            "1   \\x1b]0;owned\\a\\x1b[2Jx\\r\\nfake-line\n"
            "2   b\n");
  // With the long name first, the padding shows that width is measured after escaping: the escaped
  // name has 35 characters, so b is followed by 36 blanks.
  EXPECT_EQ(Out("table", list, "", {"workspace_name", "id"}),
            "workspace_name                       id\n"
            "\\x1b]0;owned\\a\\x1b[2Jx\\r\\nfake-line  1\n"
            "b                                    2\n");
  // No id field is given, and the key id does not end in _id, so workspace_name is the one chosen.
  EXPECT_EQ(Quiet(list).out, "\"\\x1b]0;owned\\a\\x1b[2Jx\\r\\nfake-line\"\nb\n");
}

// A quiet line names one id, for a script to pass on: an id without
// controls prints as it is, backslashes and all; one with controls, or one
// that begins with a double quote, is quoted with escapes that read back,
// and standard error says once how many were. No two ids share a line.
TEST(OutputPrinter, QuietLinesNeverNameAnotherId) {
  struct Case {
    std::string id, line;
    bool quoted;
  };
  // An id made of a quote, a, backslash, n, b and a quote would, printed raw, equal the quoted
  // line for a, line feed, b. Quoting each id that begins with a double quote, and doubling
  // backslashes inside quotes, keeps the two apart.
  const std::vector<Case> cases = {
      {"nbk-1", "nbk-1", false},
      {"a\\nb", "a\\nb", false},
      {"C:\\x1b\\", "C:\\x1b\\", false},
      {"a b\tc", "a b\tc", false},
      {"a\nb", "\"a\\nb\"", true},
      {"x\x1by", "\"x\\x1by\"", true},
      {"a\\\nb", "\"a\\\\\\nb\"", true},
      {"x\xc2\x9b", "\"x\\u009b\"", true},
      {"\"a\\nb\"", "\"\\\"a\\\\nb\\\"\"", true},
      {"\"", "\"\\\"\"", true},
      {"", "", false},
  };
  json::Value list = json::Value::MakeArray();
  std::string want;
  int quoted = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const json::Value record = json::Object({{"job_id", c.id}});
    const QuietRun one = Quiet(record, "job_id");
    EXPECT_EQ(one.out, c.line + "\n");
    EXPECT_EQ(one.err, c.quoted ? kQuotedOne : "");
    // The same records are collected so that the listing can be compared with the lines printed
    // one at a time.
    list.items().push_back(record);
    want += c.line + "\n";
    // The flag adds 0 or 1; the total is 6, the number the listing's single notice must carry.
    quoted += c.quoted;
  }
  // A listing counts once, after its lines; every line is its own.
  const QuietRun all = Quiet(list, "job_id");
  EXPECT_EQ(all.out, want);
  EXPECT_TRUE(all.err.starts_with("[warn] " + std::to_string(quoted) + " id(s) hold")) << all.err;
  EXPECT_EQ(std::count(all.err.begin(), all.err.end(), '\n'), 1);
  std::set<std::string> lines;
  // insert reports false for a line already present, so two ids with the same printed form fail
  // here.
  for (const auto& c : cases) EXPECT_TRUE(lines.insert(c.line).second) << c.line;
}

TEST(OutputPrinter, QuietIdentifier) {
  struct Case {
    const char* name;
    const char* value;
    const char* id_field;
    const char* want;
  };
  // Without a usable id field, the first key in sorted order ending in _id or _name wins:
  // instance_id comes before instance_name though written later. A named field that is present but
  // null does not fall back; it prints a blank line.
  const Case cases[] = {
      {"first sorted _id/_name key", R"({"instance_name":"n","instance_id":"i"})", "", "i\n"},
      {"idField wins", R"({"instance_name":"n","instance_id":"i"})", "instance_name", "n\n"},
      {"idField missing falls back", R"({"instance_name":"n","x":"y"})", "id", "n\n"},
      {"idField holding null", R"({"id":null,"a_id":"x"})", "id", "\n"},
      {"integer id exact", R"({"job_id":2000000})", "", "2000000\n"},
      {"float id in cell form", R"({"job_id":2e6})", "", "2e+06\n"},
      {"config list picks access_key_id", R"({"region":"r","access_key_id":"AK","access_key_secret":"***"})", "",
       "AK\n"},
      {"neither: compact JSON, sorted", R"({"b":"&","a":1})", "", "{\"a\":1,\"b\":\"\\u0026\"}\n"},
      {"list of records", R"([{"a_id":"1"},{"b":2},{"a_id":"3"}])", "", "1\n{\"b\":2}\n3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Out("quiet", J(c.value), c.id_field), c.want);
  }
}

TEST(OutputPrinter, WriteErrorIsReturned) {
  for (const char* format : {"table", "json", "yaml", "quiet"}) {
    SCOPED_TRACE(format);
    std::ostringstream out, err;
    // With badbit set beforehand, writes to the stream fail, and each format has to report that as
    // an error instead of returning null.
    out.setstate(std::ios::badbit);
    Printer p{&out, &err, format};
    EXPECT_NE(p.Render(J(R"([{"a_id":"1"},{"a_id":"2"}])"), ""), nullptr);
  }
}

TEST(OutputPrinter, YAMLQuotesTheMaskAndFallsBackToJSON) {
  std::string yaml = Out("yaml", J(R"({"access_key_secret":"***","n":"123","b":"true"})"));
  // A plain *** would read as a YAML alias, 123 as a number and true as a boolean. Only the
  // unquoted spelling is ruled out, so the style of quotes stays open.
  EXPECT_EQ(yaml.find("access_key_secret: ***"), std::string::npos) << yaml;
  EXPECT_EQ(yaml.find("n: 123"), std::string::npos) << yaml;
  EXPECT_EQ(yaml.find("b: true"), std::string::npos) << yaml;
  // A number with no YAML form prints the JSON form instead.
  json::Value bad = json::Object({{"x", json::Value(std::numeric_limits<double>::quiet_NaN())}});
  EXPECT_EQ(Out("yaml", bad), Out("json", bad));
}

TEST(OutputFormat, ParseAndValidate) {
  // The order matters as well, since the refusal message of ValidateFormat lists the names in this
  // order.
  EXPECT_EQ(vok::output::FormatNames(), (std::vector<std::string>{"table", "json", "yaml", "quiet"}));
  // ParseFormat trims, ignores case and turns an unknown name into json without complaint;
  // refusing one is left to ValidateFormat.
  const std::pair<const char*, const char*> parsed[] = {
      {" JSON ", "json"}, {"Table", "table"}, {"quiet\n", "quiet"}, {"xml", "json"}, {"", "json"},
  };
  for (const auto& [in, want] : parsed) EXPECT_EQ(vok::output::ParseFormat(in), want) << in;

  // Blank input is valid because it stands for the default, json.
  for (const char* ok : {" JSON ", "", "  ", "yaml", "QUIET"}) {
    EXPECT_EQ(vok::output::ValidateFormat(ok), nullptr) << ok;
  }
  EXPECT_EQ(base::Msg(vok::output::ValidateFormat("xml")),
            "invalid --output \"xml\": expected one of table, json, yaml, quiet");
  // The message quotes the input as given, untrimmed and with its line feed escaped.
  EXPECT_EQ(base::Msg(vok::output::ValidateFormat(" Xml\n")),
            "invalid --output \" Xml\\n\": expected one of table, json, yaml, quiet");
}

TEST(OutputColumns, ResolveColumns) {
  const std::set<std::string> known = {"name", "id", "status"};
  const std::vector<std::string> defaults = {"id", "name"};
  struct Case {
    const char* flag;
    std::vector<std::string> want;
  };
  // The flag is split at commas, the parts are trimmed and empty ones dropped, while order and
  // repeats are kept. When nothing remains, as with " , ,", the defaults apply.
  const Case cases[] = {
      {" status , ,name,status ", {"status", "name", "status"}},
      {"", defaults},
      {" , ,", defaults},
      {"\tid", {"id"}},
  };
  for (const auto& c : cases) {
    auto got = vok::output::ResolveColumns(c.flag, defaults, known);
    ASSERT_TRUE(got.ok()) << c.flag;
    EXPECT_EQ(*got, c.want) << c.flag;
  }
  // One unknown name refuses the whole flag, even beside a known one; the message lists the known
  // names in sorted order.
  auto bad = vok::output::ResolveColumns("id, Nme", defaults, known);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(base::Msg(bad.error()), "unknown --columns name \"Nme\"; available columns are id, name, status");

  // Only top-level keys count as columns, so the nested c is absent.
  EXPECT_EQ(vok::output::ColumnSet(J(R"({"b":1,"a":{"c":2}})")), (std::set<std::string>{"a", "b"}));
}

TEST(OutputEcho, ErrorReportAndJSON) {
  std::ostringstream a;
  vok::output::EchoError(a, "json", "AuthenticationFailed", "bad & worse", "use <AK>");
  EXPECT_EQ(a.str(),
            "{\"error\":\"AuthenticationFailed\",\"message\":\"bad \\u0026 worse\","
            "\"hint\":\"use \\u003cAK\\u003e\"}\n");
  std::ostringstream b;
  // An empty hint leaves its key out altogether, and the line feed is escaped so the report stays
  // on one line.
  vok::output::EchoError(b, "json", "Error", "line1\nline2", "");
  EXPECT_EQ(b.str(), "{\"error\":\"Error\",\"message\":\"line1\\nline2\"}\n");
  std::ostringstream c;
  vok::output::EchoError(c, "table", "Error", "line1\nline2", "do <this>");
  EXPECT_EQ(c.str(), "Error: line1\nline2\nHint: do <this>\n");
  std::ostringstream d;
  // The yaml format gets the same plain text as table, not a YAML document.
  vok::output::EchoError(d, "yaml", "Error", "m", "");
  EXPECT_EQ(d.str(), "Error: m\n");

  std::ostringstream e;
  // Unlike the JSON error report, EchoJSON indents, keeps z before a and leaves < unescaped.
  EXPECT_EQ(vok::output::EchoJSON(e, json::Object({{"plan", json::Object({{"z", 1}, {"a", "<"}})}})), nullptr);
  EXPECT_EQ(e.str(), "{\n  \"plan\": {\n    \"z\": 1,\n    \"a\": \"<\"\n  }\n}\n");
}

}  // namespace
