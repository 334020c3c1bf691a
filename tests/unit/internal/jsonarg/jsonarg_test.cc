// The body and its edits as the user gives them: one table from (body,
// edits) to the bytes handed on, or to the message of the usage error.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "internal/errs/errs.h"
#include "internal/jsonarg/jsonarg.h"

namespace vok::jsonarg {
namespace {

// One row: a body and its edits go in, and either bytes or a message must come out. An empty
// `error` marks a row that must succeed, so its result is compared with `want`; a non-empty one
// marks a row that must fail, and then `want` and `report` are not looked at. The rows use
// designated initializers, which C++ accepts only in declaration order, so moving a member here
// means reordering the rows that name it. A member a row leaves out takes its default.
struct Case {
  // Goes only into the failure trace and has no effect on the check. Nothing enforces that names
  // differ, but two rows sharing one could not be told apart when either fails.
  std::string name;
  // Passed to Read unchanged, so a leading @ keeps its special meaning: a lone "@" is refused for
  // lacking a path, and "@/nonexistent/body.json" names a file. The other rows give the body
  // inline, as JSON or as YAML.
  std::string body;  // the flag's text
  // One list for each kind of edit. The order between the lists is fixed, whatever a row names
  // first: sets, then strings, then removals. With body {"c":1}, set a=1 and b=true, set_str a=2
  // and unset c, the field a is first added as 1, then turned into the text "2", and c goes last,
  // which leaves {"a":"2","b":true}. Within a list the entries are applied as they stand, and the
  // report follows the same order.
  std::vector<std::string> set = {}, set_str = {}, unset = {};
  // Compared byte for byte, so spacing and key order count. JSON without edits comes back with its
  // own spacing, while YAML, or a body with at least one edit, comes back compact with its keys
  // sorted. A row that must succeed but leaves this out is still compared, against the empty
  // string.
  std::string want = {};      // the bytes, when it works
  // Doubles as the switch between the two kinds of row, so a failing row has to give at least part
  // of its message. Left empty by mistake, the row would be taken as one that must succeed.
  std::string error = {};     // the whole message, when it fails
  // Several edits share one line, joined by commas, as in "b 1 -> 2" for a change, "added a = 1"
  // for a new field and "removed c (was 1)" for a removal. The text here includes the "[info]
  // applied to the body: " opening.
  std::string report = {};    // the report line, without its newline; unchecked when empty
                              // for a body that was edited
  bool error_prefix = false;  // the message only begins with `error`
};

// Starts with a space because the rows put the flag's name in front of it. It is the answer to
// YAML that parses but gives no usable body: a bare 42, a null, a lone comment, or a top-level key
// that is not text. A non-text key further down gets its own message with line and column instead,
// and a top-level YAML sequence is accepted.
const std::string kNotABody = " is not a request body: expected a JSON object, or YAML mapping keys as in the API doc";
// The tail of the message for a new key that is too close to an existing one; each row supplies
// the beginning, with both names. Keys count as close when they differ in case (displayname), in
// separators (display_name) or by a small edit distance (DisplayNam). Short keys are spared the
// distance test, so Foo can be added beside Fo. Removing a missing key ends in a "did you mean"
// message instead, and there even the short a.bb draws the suggestion "b".
const std::string kMisspelt =
    ", which the body already has, so it was not created: fix the spelling, or edit the file if a second field "
    "really is wanted";
const std::string kDatasets = R"({"Datasets":[{"MountPath":"/a"},{"MountPath":"/b"}]})";
// One field for each JSON type, because the value already in the body decides how an override is
// read. S=null stores the text "null", N=x is refused, and Z=5 stores a number since null sets no
// type. The keys are deliberately unsorted here, while the expected results list them as B, N,
// Obj, S, Tags, Z, so an edited row also shows the sorting.
const std::string kTyped = R"({"S":"text","N":1,"B":true,"Z":null,"Tags":["x"],"Obj":{"a":1}})";

// The body as read, and the edits as parsed.
std::vector<Case> BodyCases() {
  // Positions follow two conventions. Byte offsets count from 0: in {"a":1} {"b":2} the first
  // value fills bytes 0 to 6 and the space is 7, so the stray text is at byte 8. Lines and columns
  // count from 1, in characters: in {"é":-2e308} the two-byte é is one column, which puts the
  // minus sign at column 6, not 7. Edits are parsed before the body is read, so a malformed edit
  // or a path both set and removed is reported even when the body is bad or its file is absent.
  return {
      // ---- the body alone ----
      {.name = "json kept byte for byte",
       .body = "  {\"b\": 1,  \"a\": [1, 2]}  \n",
       .want = "  {\"b\": 1,  \"a\": [1, 2]}  \n"},
      {.name = "json array kept", .body = "[1,2]", .want = "[1,2]"},
      {.name = "json not checked without edits", .body = "{\"a\": }", .want = "{\"a\": }"},
      {.name = "json unclosed passes on", .body = "{\"a\": \"}", .want = "{\"a\": \"}"},
      {.name = "text after the json value",
       .body = "{\"a\":1} {\"b\":2}",
       .error = "--body-json: unexpected text after the JSON value, at byte 8; a request body is one JSON value"},
      {.name = "stray bracket after the json value",
       .body = "[1]]",
       .error = "--body-json: unexpected text after the JSON value, at byte 3; a request body is one JSON value"},
      {.name = "brackets inside strings do not count", .body = "{\"a\":\"}]\\\"{\"}", .want = "{\"a\":\"}]\\\"{\"}"},
      {.name = "blank inline", .body = " \t\n", .error = "--body-json is empty"},
      {.name = "lone @",
       .body = "@",
       .error = "--body-json @ needs a path: use @file.json to read a file, or @- for stdin"},
      {.name = "yaml mapping", .body = "a: 1", .want = "{\"a\":1}"},
      {.name = "yaml keys sorted", .body = "b: x\na: [1, 2.50]\n", .want = "{\"a\":[1,2.50],\"b\":\"x\"}"},
      {.name = "yaml sequence", .body = "- a\n- 2\n", .want = "[\"a\",2]"},
      {.name = "yaml yes/no stay text", .body = "on: yes\nb: no", .want = "{\"b\":\"no\",\"on\":\"yes\"}"},
      {.name = "yaml quoted number is text", .body = "a: \"123\"\nb: 0x10", .want = "{\"a\":\"123\",\"b\":16}"},
      {.name = "yaml second document",
       .body = "a: 1\n---\nb: 2",
       .error = "--body-json: yaml: line 2, column 1: a second document starts here",
       .error_prefix = true},
      {.name = "yaml scalar", .body = "42", .error = "--body-json" + kNotABody},
      {.name = "yaml null document", .body = "~", .error = "--body-json" + kNotABody},
      {.name = "yaml comment only", .body = "# nothing", .error = "--body-json" + kNotABody},
      {.name = "yaml top-level key not text", .body = "1: a\nb: c", .error = "--body-json" + kNotABody},
      {.name = "yaml nested key not text",
       .body = "a:\n  true: x",
       .error = "--body-json: line 2, column 3: the mapping key true is not text; JSON object keys must be text"},
      {.name = "yaml infinity",
       .body = "a: [1, .inf]",
       .error = "--body-json: yaml: line 1, column 8: the number .inf has no JSON form: JSON has no infinity or NaN"},
      {.name = "yaml nan",
       .body = "- .NaN",
       .error = "--body-json: yaml: line 1, column 3: the number .NaN has no JSON form: JSON has no infinity or NaN"},
      {.name = "yaml number past the double range",
       .body = "a:\n  b: 1e400",
       .error = "--body-json: yaml: line 2, column 6: the number 1e400 is past the range of a 64-bit float"},

      // ---- JSON numbers no reader of the body could take ----
      {.name = "json number past the double range",
       .body = "{\"a\": [1,\n  1e400]}",
       .error = "--body-json: line 2, column 3: the number 1e400 is past the range of a 64-bit float"},
      {.name = "json negative number past the double range, column in characters",
       .body = "{\"\xc3\xa9\":-2e308}",
       .error = "--body-json: line 1, column 6: the number -2e308 is past the range of a 64-bit float"},
      {.name = "json integer past the double range",
       .body = "{\"a\":1" + std::string(309, '0') + "}",
       .error = "--body-json: line 1, column 6: the number 1" + std::string(59, '0') +
                "\xE2\x80\xA6 is past the range of a 64-bit float"},
      {.name = "json number past the range in unclosed json",
       .body = "{\"a\": 1e309",
       .error = "--body-json: line 1, column 7: the number 1e309 is past the range of a 64-bit float"},
      {.name = "json largest double and an underflow kept",
       .body = "{\"a\":1.7976931348623157e308,\"b\":1e-400,\"c\":\"1e400\",\"d\":1" + std::string(308, '0') + "}",
       .want = "{\"a\":1.7976931348623157e308,\"b\":1e-400,\"c\":\"1e400\",\"d\":1" + std::string(308, '0') + "}"},
      {.name = "json: no number where no value stands", .body = "{\"a\": x1e400}", .want = "{\"a\": x1e400}"},
      {.name = "yaml syntax error", .body = "a: [1, 2", .error = "--body-json: yaml: line ", .error_prefix = true},

      // ---- YAML that a reader can get wrong ----
      {.name = "quoted line breaks fold to one", .body = "a: \"\n\n  \"", .want = "{\"a\":\"\\n\"}"},
      {.name = "surrogate pair escape is one character",
       .body = "a: \"\\ud83d\\ude00\"",
       .want = "{\"a\":\"\xf0\x9f\x98\x80\"}"},
      {.name = "multi-line flow key", .body = "k: {\n k\n :\n v\n }", .want = "{\"k\":{\"k\":\"v\"}}"},
      {.name = "unclosed quote",
       .body = "key: \"missing closing quote",
       .error = "--body-json: yaml: line ",
       .error_prefix = true},
      {.name = "plain text after a mapping",
       .body = "foo:\n  bar\ninvalid\n",
       .error = "--body-json: yaml: line ",
       .error_prefix = true},
      {.name = "flow sequence opening with a comma",
       .body = "---\n[ , a, b, c ]",
       .error = "--body-json: yaml: line ",
       .error_prefix = true},
      {.name = "text after the root flow sequence",
       .body = "---\n[a]\nb\n",
       .error = "--body-json: yaml: line ",
       .error_prefix = true},
      {.name = "byte-order mark before json",
       .body = "\xef\xbb\xbf{\"a\": 1, \"a\": 2}",
       .want = "{\"a\": 1, \"a\": 2}"},
      {.name = "byte-order mark before yaml",
       .body = "\xef\xbb\xbf"
               "a: 1",
       .want = "{\"a\":1}"},
      {.name = "byte-order mark alone", .body = "\xef\xbb\xbf \n", .error = "--body-json is empty"},

      // ---- parsing the edits ----
      {.name = "no = in --override",
       .body = "{}",
       .set = {"abc"},
       .error = "--override \"abc\" needs PATH=VALUE; to remove a field use --override-unset abc"},
      {.name = "no = in --override-string names --override",
       .body = "{}",
       .set_str = {"a\tb"},
       .error = "--override \"a\\tb\" needs PATH=VALUE; to remove a field use --override-unset a\tb"},
      {.name = "empty path", .body = "{}", .set = {" =1"}, .error = "--override needs a path before the ="},
      {.name = "empty unset path", .body = "{}", .unset = {""}, .error = "--override needs a path before the ="},
      {.name = "append",
       .body = kDatasets,
       .set = {"Datasets[]=x"},
       .error = "\"Datasets[]\" uses [] to append, which is not supported: an override changes a value that is "
                "there. Add the entry to the file instead"},
      {.name = "set and removed, before the body is read",
       .body = "{not json",
       .set = {"a=1", "X[0].b=1"},
       .set_str = {"x=2"},
       .unset = {"X[+0].b"},
       .error = "X[0].b is both set and removed; drop one of --override X[0].b=1 and --override-unset X[0].b"},
      {.name = "edits are checked before the file is",
       .body = "@/nonexistent/body.json",
       .set = {"a"},
       .error = "--override \"a\" needs PATH=VALUE; to remove a field use --override-unset a"},
      {.name = "edit order: all sets, then strings, then removals",
       .body = "{\"c\":1}",
       .set = {"a=1", "b=true"},
       .set_str = {"a=2"},
       .unset = {"c"},
       .want = "{\"a\":\"2\",\"b\":true}",
       .report = "[info] applied to the body: added a = 1, added b = true, a 1 -> \"2\", removed c (was 1)"},
  };
}

// The edits applied.
std::vector<Case> EditCases() {
  // A new key has no old type to follow, so the value's own form decides: 12 and -1.5 become
  // numbers, 1e3 and True become text. Some forms pass as numbers and fail only when the result is
  // encoded, such as +5, 007 and NaN. Objects missing along a path are created for a set but not
  // for a removal, and array entries are never created. The last row pins the 60-byte cut in the
  // report: the opening quote plus 59 x's make 60, then the ellipsis follows and the closing quote
  // is lost.
  return {
      // ---- the body under edits ----
      {.name = "one edit: compact and sorted",
       .body = "  {\"b\": 1,  \"a\": [1, 2]}  ",
       .set = {"b=2"},
       .want = "{\"a\":[1,2],\"b\":2}",
       .report = "[info] applied to the body: b 1 -> 2"},
      {.name = "yaml edited",
       .body = "a: 1\nz: x",
       .set = {"a=5"},
       .want = "{\"a\":5,\"z\":\"x\"}",
       .report = "[info] applied to the body: a 1 -> 5"},
      {.name = "invalid json under edits",
       .body = "{\"a\": }",
       .set = {"a=1"},
       .error = "--override: the body is not valid JSON: invalid character '}'",
       .error_prefix = true},
      {.name = "top level not an object",
       .body = "[1]",
       .set = {"a=1"},
       .error = "--override needs a body whose top level is an object; this one is not, so there are no named "
                "fields to change"},
      {.name = "trailing text under edits",
       .body = "{} x",
       .set = {"a=1"},
       .error = "--body-json: unexpected text after the JSON value, at byte 3; a request body is one JSON value"},

      // ---- typed values ----
      {.name = "text stays text",
       .body = "{\"GPU\":\"2\"}",
       .set = {"GPU=4"},
       .want = "{\"GPU\":\"4\"}",
       .report = "[info] applied to the body: GPU \"2\" -> \"4\""},
      {.name = "text takes anything",
       .body = kTyped,
       .set = {"S=null"},
       .want = R"({"B":true,"N":1,"Obj":{"a":1},"S":"null","Tags":["x"],"Z":null})"},
      {.name = "number refuses text",
       .body = kTyped,
       .set = {"N=x"},
       .error = "N holds a number, and \"x\" is not one"},
      {.name = "number refuses overflow",
       .body = kTyped,
       .set = {"N=1e400"},
       .error = "N holds a number, and \"1e400\" is not one"},
      {.name = "number keeps its literal",
       .body = kTyped,
       .set = {"N=1.50e3"},
       .want = R"({"B":true,"N":1.50e3,"Obj":{"a":1},"S":"text","Tags":["x"],"Z":null})"},
      {.name = "number with + fails at encoding",
       .body = kTyped,
       .set = {"N=+1"},
       .error = "--override: cannot encode +1 as JSON: it is not a JSON number"},
      {.name = "number refuses two signs",
       .body = kTyped,
       .set = {"N=--1"},
       .error = "N holds a number, and \"--1\" is not one"},
      {.name = "bool forms",
       .body = "{\"a\":true,\"b\":false,\"c\":true}",
       .set = {"a=f", "b=True", "c=0"},
       .want = "{\"a\":false,\"b\":true,\"c\":false}",
       .report = "[info] applied to the body: a true -> false, b false -> true, c true -> false"},
      {.name = "bool refuses yes",
       .body = kTyped,
       .set = {"B=yes"},
       .error = "B holds a true/false value, and \"yes\" is not one"},
      {.name = "null counts as existing",
       .body = kTyped,
       .set = {"Z=5"},
       .want = R"({"B":true,"N":1,"Obj":{"a":1},"S":"text","Tags":["x"],"Z":5})",
       .report = "[info] applied to the body: Z null -> 5"},
      {.name = "new key: 1e3 is text",
       .body = "{}",
       .set = {"New=1e3"},
       .want = "{\"New\":\"1e3\"}",
       .report = "[info] applied to the body: added New = \"1e3\""},
      {.name = "new key: integer", .body = "{}", .set = {"New=12"}, .want = "{\"New\":12}"},
      {.name = "new key: negative float", .body = "{}", .set = {"New=-1.5"}, .want = "{\"New\":-1.5}"},
      {.name = "new key: past int64 still a number",
       .body = "{}",
       .set = {"New=9223372036854775808"},
       .want = "{\"New\":9223372036854775808}"},
      {.name = "new key: null", .body = "{}", .set = {"New=null"}, .want = "{\"New\":null}"},
      {.name = "new key: false", .body = "{}", .set = {"New=false"}, .want = "{\"New\":false}"},
      {.name = "new key: True is text", .body = "{}", .set = {"New=True"}, .want = "{\"New\":\"True\"}"},
      {.name = "new key: empty is text", .body = "{}", .set = {"New="}, .want = "{\"New\":\"\"}"},
      {.name = "new key: value with =", .body = "{}", .set = {"New=a=b"}, .want = "{\"New\":\"a=b\"}"},
      {.name = "new key: +5 fails at encoding",
       .body = "{}",
       .set = {"New=+5"},
       .error = "--override: cannot encode +5 as JSON: it is not a JSON number"},
      {.name = "new key: 007 fails at encoding",
       .body = "{}",
       .set = {"New=007"},
       .error = "--override: cannot encode 007 as JSON: it is not a JSON number"},
      {.name = "new key: Inf fails at encoding",
       .body = "{}",
       .set = {"New=Inf"},
       .error = "--override: cannot encode Inf as JSON: JSON has no infinity or NaN"},
      {.name = "new key: NaN fails at encoding",
       .body = "{}",
       .set = {"New=NaN"},
       .error = "--override: cannot encode NaN as JSON: JSON has no infinity or NaN"},
      {.name = "a structure with a number past the double range fails at encoding",
       .body = kTyped,
       .set = {"Tags=[1e400]"},
       .error = "--override: cannot encode 1e400 as JSON: it is past the range of a 64-bit float"},
      {.name = "string flag writes text over a number",
       .body = "{\"N\":1}",
       .set_str = {"N=2"},
       .want = "{\"N\":\"2\"}",
       .report = "[info] applied to the body: N 1 -> \"2\""},
      {.name = "string flag on a new key", .body = "{}", .set_str = {"New=null"}, .want = "{\"New\":\"null\"}"},
      {.name = "string flag refuses an object",
       .body = kTyped,
       .set_str = {"Obj=x"},
       .error = "Obj holds a group of fields, so --override-string cannot apply to it: use --override with a JSON "
                "object"},
      {.name = "string flag refuses an array",
       .body = kTyped,
       .set_str = {"Tags=x"},
       .error = "Tags holds a list, so --override-string cannot apply to it: use --override with a JSON array"},

      // ---- whole structures ----
      {.name = "array replaced",
       .body = kTyped,
       .set = {"Tags=[\"x\", \"y\"]"},
       .want = R"({"B":true,"N":1,"Obj":{"a":1},"S":"text","Tags":["x","y"],"Z":null})",
       .report = "[info] applied to the body: Tags [\"x\"] -> [\"x\",\"y\"]"},
      {.name = "object replaced",
       .body = kTyped,
       .set = {"Obj={\"b\":2}"},
       .want = R"({"B":true,"N":1,"Obj":{"b":2},"S":"text","Tags":["x"],"Z":null})",
       .report = "[info] applied to the body: Obj {\"a\":1} -> {\"b\":2}"},
      {.name = "empty value for an array",
       .body = kTyped,
       .set = {"Tags= "},
       .error = "Tags holds a list, so it needs a JSON array; an empty value would not say whether you meant an "
                "empty one or none at all \xE2\x80\x94 use --override Tags=[] to empty it, or --override-unset Tags "
                "to remove the field"},
      {.name = "empty value for an object",
       .body = kTyped,
       .set = {"Obj="},
       .error = "Obj holds a group of fields, so it needs a JSON object; an empty value would not say whether you "
                "meant an empty one or none at all \xE2\x80\x94 use --override Obj={} to empty it, or "
                "--override-unset Obj to remove the field"},
      {.name = "two values",
       .body = kTyped,
       .set = {"Tags=[1] [2]"},
       .error = "Tags: there is more than one value in \"[1] [2]\""},
      {.name = "a closing bracket after the value passes",
       .body = kTyped,
       .set = {"Tags=[1]]"},
       .want = R"({"B":true,"N":1,"Obj":{"a":1},"S":"text","Tags":[1],"Z":null})"},
      {.name = "not json for an object",
       .body = kTyped,
       .set = {"Obj=abc"},
       .error = "Obj holds a group of fields, so it needs a JSON object. \"abc\" is not JSON: to change one field "
                "inside it use a path such as Obj.Field=value, or replace the whole thing with "
                "Obj='{\"...\":\"...\"}'"},
      {.name = "not json for an array",
       .body = kTyped,
       .set = {"Tags=[x"},
       .error = "Tags holds a list, so it needs a JSON array. \"[x\" is not JSON: to change one field inside it use "
                "a path such as Tags[0].Field=value, or replace the whole thing with Tags='[{\"...\":\"...\"}]'"},
      {.name = "shapes must match: object for array",
       .body = kTyped,
       .set = {"Tags={}"},
       .error = "Tags holds a list, and the value is a group of fields: they have to match, so give a JSON array"},
      {.name = "shapes must match: scalar for object",
       .body = kTyped,
       .set = {"Obj=5"},
       .error = "Obj holds a group of fields, and the value is a value: they have to match, so give a JSON object"},
      {.name = "structure nesting past the limit",
       .body = kTyped,
       .set = {"Tags=" + std::string(1001, '[') + std::string(1001, ']')},
       .error = "Tags holds a list, so it needs a JSON array. ",
       .error_prefix = true},

      // ---- the walk ----
      {.name = "missing objects created",
       .body = "{}",
       .set = {"a.b.c=1"},
       .want = "{\"a\":{\"b\":{\"c\":1}}}",
       .report = "[info] applied to the body: added a.b.c = 1"},
      {.name = "into an array entry",
       .body = kDatasets,
       .set = {"Datasets[1].MountPath=/c", "Datasets[0]New=1"},
       .want = R"({"Datasets":[{"MountPath":"/a","New":1},{"MountPath":"/c"}]})",
       .report = "[info] applied to the body: Datasets[1].MountPath \"/b\" -> \"/c\", added Datasets[0].New = 1"},
      {.name = "out of range in the walk",
       .body = kDatasets,
       .set = {"Datasets[5].X=1"},
       .error = "Datasets[5] is out of range: that array has 2 entries"},
      {.name = "out of range at the end, one entry",
       .body = "{\"T\":[1]}",
       .set = {"T[1]=2"},
       .error = "T[1] is out of range: that array has 1 entry"},
      {.name = "array entry replaced by type",
       .body = "{\"T\":[1,\"a\"]}",
       .set = {"T[0]=2", "T[1]=3"},
       .want = "{\"T\":[2,\"3\"]}",
       .report = "[info] applied to the body: T[0] 1 -> 2, T[1] \"a\" -> \"3\""},
      {.name = "key on an array in the walk",
       .body = kDatasets,
       .set = {"Datasets.MountPath.x=1"},
       .error = "Datasets is an array, so it is indexed as Datasets[0], not Datasets.MountPath"},
      {.name = "key on an array at the end",
       .body = kDatasets,
       .set = {"Datasets.MountPath=1"},
       .error = "Datasets is an array, so it is indexed as Datasets[0], not Datasets.MountPath"},
      {.name = "index on an object in the walk",
       .body = kTyped,
       .set = {"Obj[0].a=1"},
       .error = "Obj is an object, so [0] does not apply to it"},
      {.name = "index on an object at the end",
       .body = kTyped,
       .set = {"Obj[0]=1"},
       .error = "Obj is an object, so [0] does not apply to it: name the field instead"},
      {.name = "fields inside a number, in the walk",
       .body = kTyped,
       .set = {"N.x.y=1"},
       .error = "N holds 1, which has no fields inside it"},
      {.name = "fields inside a text, at the end",
       .body = kTyped,
       .set = {"S.x=1"},
       .error = "S holds \"text\", which has no fields inside it"},
      {.name = "fields inside an array entry",
       .body = "{\"T\":[null]}",
       .set = {"T[0].x=1"},
       .error = "T[0] holds null, which has no fields inside it"},
      {.name = "an escaped dot is one key",
       .body = "{\"a.b\":1}",
       .set = {"a\\.b=2"},
       .want = "{\"a.b\":2}",
       .report = "[info] applied to the body: a.b 1 -> 2"},

      // ---- spelling ----
      {.name = "misspelt: case",
       .body = "{\"DisplayName\":\"x\"}",
       .set = {"displayname=x"},
       .error = "displayname looks like a misspelling of \"DisplayName\"" + kMisspelt},
      {.name = "misspelt: separators",
       .body = "{\"DisplayName\":\"x\"}",
       .set = {"display_name=x"},
       .error = "display_name looks like a misspelling of \"DisplayName\"" + kMisspelt},
      {.name = "misspelt: distance",
       .body = "{\"DisplayName\":\"x\"}",
       .set = {"DisplayNam=x"},
       .error = "DisplayNam looks like a misspelling of \"DisplayName\"" + kMisspelt},
      {.name = "misspelt: in the walk",
       .body = "{\"Config\":{\"DisplayName\":\"x\"}}",
       .set = {"config.x=1"},
       .error = "config looks like a misspelling of \"Config\"" + kMisspelt},
      {.name = "short keys are exempt from the distance",
       .body = "{\"Fo\":1}",
       .set = {"Foo=x"},
       .want = "{\"Fo\":1,\"Foo\":\"x\"}"},
      {.name = "removal of a missing key suggests",
       .body = "{\"DisplayName\":\"x\"}",
       .unset = {"Displayname"},
       .error = "the body has no Displayname; did you mean \"DisplayName\"?"},
      {.name = "removal of a missing key, nothing close",
       .body = "{\"DisplayName\":\"x\"}",
       .unset = {"Zone"},
       .error = "the body has no Zone"},
      {.name = "removal of a missing nested key",
       .body = "{\"a\":{\"b\":1}}",
       .unset = {"a.bb"},
       .error = "the body has no a.bb; did you mean \"b\"?"},
      {.name = "removal of an array entry",
       .body = kDatasets,
       .unset = {"Datasets[0]"},
       .error = "Datasets[0]: --override-unset removes a named field, not an array entry"},
      {.name = "removal",
       .body = kDatasets,
       .unset = {"Datasets[1].MountPath"},
       .want = R"({"Datasets":[{"MountPath":"/a"},{}]})",
       .report = "[info] applied to the body: removed Datasets[1].MountPath (was \"/b\")"},
      {.name = "removal creates nothing on the way",
       .body = "{}",
       .unset = {"a.b"},
       .error = "the body has no a.b",
       .report = ""},

      // ---- the report ----
      {.name = "long values are cut at 60 bytes",
       .body = "{\"a\":\"" + std::string(70, 'x') + "\"}",
       .set = {"a=short"},
       .want = "{\"a\":\"short\"}",
       .report = "[info] applied to the body: a \"" + std::string(59, 'x') + "\xE2\x80\xA6 -> \"short\""},
  };
}

// Joins the two tables into one, body rows first. The reference stays valid until the program
// ends, since it points at a static local.
const std::vector<Case>& Cases() {
  // Built on the first call, which comes from the running test, so the string constants above are
  // already constructed when the rows copy them. The lambda allows several statements to fill a
  // vector that is const afterwards, and it runs once however often Cases is called.
  static const std::vector<Case> cases = [] {
    // A plain local copy, still open to change, which the loop extends before it is frozen as
    // `cases`.
    std::vector<Case> all = BodyCases();
    // The temporary vector lives until the loop ends, so the references into it stay good. They
    // are non-const so that each row's strings and lists can be moved out; a const reference would
    // compile too, but would copy them.
    for (Case& c : EditCases()) all.push_back(std::move(c));
    return all;
  }();
  return cases;
}

// Runs the whole table as a single test. The EXPECT checks record a failure and go on to the next
// row, while a failed ASSERT returns from the test body, so the rows after it do not run at all.
// When one row fails on an ASSERT, later rows may be hiding failures of their own.
TEST(Jsonarg, BodiesAndEdits) {
  for (const auto& c : Cases()) {
    // The rows share the same assertion lines, so without this a failure would not say which row
    // it came from. The trace ends with the loop body, so a name never sticks to the next row.
    SCOPED_TRACE(c.name);
    // Made anew for each row, so neither edits nor a report can carry over from the row before.
    Overrides ov;
    // The row is const, so the lists are copied and the shared table stays as it was built.
    ov.set = c.set;
    ov.setStr = c.set_str;
    ov.unset = c.unset;
    std::ostringstream report;
    // Only the address is stored, so `report` has to be alive for as long as Read may write to it.
    // Both are locals of the same loop body, which covers the call.
    ov.Report = &report;
    std::istringstream in;
    // The third argument is the flag's name, which comes back at the start of messages about the
    // body; messages about edits name --override instead. The edits are passed even when all three
    // lists are empty, and that counts as no edits: {"a": } then passes through unchecked, whereas
    // a single edit on it gives "the body is not valid JSON".
    auto r = Read(in, c.body, "--body-json", &ov);
    // The row decides which outcome is right, not the result, so an unexpected success and an
    // unexpected failure are both caught.
    if (c.error.empty()) {
      // Has to stop the test here, because the next line reads the value, and a failed result has
      // none. The error text after << is evaluated only when the check fails, which is when there
      // is an error to print.
      ASSERT_TRUE(r.ok()) << base::Msg(r.error());
      EXPECT_EQ(*r, c.want);
      if (!c.report.empty()) {
        // Rows leave the newline out, so it is added here. The comparison takes in everything
        // written, so a second line or a missing newline fails too.
        EXPECT_EQ(report.str(), c.report + "\n");
      } else if (c.set.empty() && c.set_str.empty() && c.unset.empty()) {
        // Reached only when the row has no edits: a body that is merely read or converted from
        // YAML must report nothing. An edited row without a `report` passes through neither
        // branch, so its report goes unchecked.
        EXPECT_EQ(report.str(), "");
      }
      // Keeps a successful row away from the checks below, the first of which demands a failure.
      continue;
    }
    // Stops before the error is read from a result that has none. As above, the text after << is
    // evaluated only when the check fails, and then the result does hold a value to print.
    ASSERT_FALSE(r.ok()) << "got " << *r;
    // The kind of error matters as well as its wording. As gives a null pointer when the error is
    // not a UsageError, and every failing row must be one, from YAML syntax and numbers out of
    // range to values that cannot be encoded.
    EXPECT_NE(base::As<errs::UsageError>(r.error()), nullptr);
    std::string msg = base::Msg(r.error());
    if (c.error_prefix) {
      // Used where a row pins only the start of a message, such as "--body-json: yaml: line "
      // without the position and detail that follow. When the message is shorter than the expected
      // start, substr returns what there is and the comparison fails. The full message is printed
      // because the comparison shows only the cut part.
      EXPECT_EQ(msg.substr(0, c.error.size()), c.error) << msg;
    } else {
      EXPECT_EQ(msg, c.error);
    }
    // Checked for every failing row, whether the body, the parsing of an edit, its application or
    // the final encoding failed. N=+1 shows why this matters: it gets past the check of the
    // field's type and fails only at encoding, and still no change may have been announced by
    // then.
    EXPECT_EQ(report.str(), "") << "nothing is reported when an edit fails";
  }
}

}  // namespace
}  // namespace vok::jsonarg
