// Job files: one `job submit` written in the command's own option names, as
// a JSON object or a YAML mapping, applied to the options as if typed.
#include <istream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/errs/errs.h"
#include "internal/jsonarg/jsonarg.h"
#include "internal/product/trn/jobfile.h"
#include "platform/io/file.h"
#include "platform/io/io.h"
#include "platform/io/istream.h"
#include "platform/json/json.h"
#include "platform/text/text.h"

namespace vok::product::trn {

namespace {

using Texts = base::Result<std::vector<std::string>>;

// Both reasons are clauses without a final period, because applyJobFile puts them in the middle of
// "... cannot be set in a file: {}. Pass --...".
constexpr std::string_view kEditsReason =
    "it edits a --body-json body by the API's own field paths, and this file is written in option names instead — "
    "set the option itself here";
constexpr std::string_view kRunReason = "it describes how the command runs, not the job";

bool isBlock(const json::Value& v) { return v.is_object(); }

// Sorted keys make the text depend on the content alone: {"b":1,"a":2} and {"a":2,"b":1} both come
// out with "a" first.
std::string compactSorted(const json::Value& v) {
  json::WriteOptions o;
  o.sort_keys = true;
  return json::Write(v, o);
}

// Members by key in byte order; a key given twice keeps its last value.
std::vector<std::pair<std::string, const json::Value*>> sortedMembers(const json::Value& block) {
  // The map holds pointers into `block`, so the block must outlive the returned vector and stay
  // unchanged while it is in use.
  std::map<std::string, const json::Value*> m;
  for (const auto& member : block.members()) m[member.key] = &member.value;
  return {m.begin(), m.end()};
}

std::string noValue(const std::string& label) { return label + " has no value; give it one or remove the key"; }

base::Error emptyList(const std::string& label) {
  return errs::Usage(label + " is an empty list; remove the key instead");
}

// Each list item becomes one text, and a lone scalar counts as a list of one, so `a` and `[a]`
// give the same result. An empty list is refused because it would yield no texts and leave the
// option silently unset. A list or block nested inside an item fails in scalarString.
Texts fromFileListValues(const std::string& label, const json::Value& v) {
  std::vector<std::string> out;
  if (v.is_array()) {
    if (v.items().empty()) return emptyList(label);
    for (const auto& item : v.items()) {
      ASSIGN_OR_RETURN(std::string s, scalarString(item, label));
      out.push_back(std::move(s));
    }
    return out;
  }
  ASSIGN_OR_RETURN(std::string s, scalarString(v, label));
  out.push_back(std::move(s));
  return out;
}

// A mapping such as {B: 2, A: x} becomes "A=x", "B=2". Any other shape goes through as written, so
// names are checked here only for the mapping form.
Texts encodeEnv(const std::string& label, const json::Value& v) {
  if (!isBlock(v)) return fromFileListValues(label, v);
  if (v.members().empty()) return errs::Usage(label + " sets no variables; remove the key instead");
  std::vector<std::string> out;
  for (const auto& [key, value] : sortedMembers(v)) {
    // The variable becomes "KEY=VALUE", cut at its first "=": a key holding
    // one, or none at all, would name another variable than the file does.
    if (key.empty() || key.find('=') != std::string::npos) {
      return errs::Usagef("{}: {} is not a variable name: a name must not be empty or contain '='", label,
                          text::Quote(key));
    }
    // A null value is an error that names the variable through the extended label, while an
    // explicit "" passes and gives "KEY=".
    ASSIGN_OR_RETURN(std::string s, scalarString(*value, label + "." + key));
    out.push_back(key + "=" + s);
  }
  return out;
}

// Turns {worker: {count: 2}} into "worker:count=2" for `role` and into "worker:{"count":2}" for
// `role-json`. A list or a scalar is taken as text already in that form.
Texts encodeNamedBlocks(const std::string& option, const std::string& label, const json::Value& v) {
  if (!isBlock(v)) return fromFileListValues(label, v);
  if (v.members().empty()) return errs::Usage(label + " names no roles; remove the key instead");
  const bool as_json = option == "role-json";
  std::vector<std::string> out;
  for (const auto& [name, block] : sortedMembers(v)) {
    const std::string l2 = label + "." + name;
    if (!isBlock(*block)) {
      return errs::Usagef("{} must be a block of key: value pairs, not {}{}", l2, describeValue(*block),
                          as_json ? "" : " (a field --role has no key for goes in --role-json)");
    }
    if (as_json) {
      // A float that normaliseYamlFloats could not turn into a JSON literal arrives here
      // unchanged, so the block is tested before it is written.
      if (!json::Encodable(*block)) return errs::Usagef("{}: a number has no JSON form", l2);
      out.push_back(name + ":" + compactSorted(*block));
    } else {
      // The packed form is flat and has no way to carry a comma, hence the hint that sends such a
      // value to --role-json.
      ASSIGN_OR_RETURN(std::string packed, packKV(*block, l2, "--role-json"));
      out.push_back(name + ":" + packed);
    }
  }
  return out;
}

// Gives one text per source. A list may mix blocks with plain scalars, and a block that stands
// alone is one source, not a set of named ones as with roles.
Texts encodeDataSource(const std::string& label, const json::Value& v) {
  std::vector<std::string> out;
  if (v.is_array()) {
    if (v.items().empty()) return emptyList(label);
    for (size_t i = 0; i < v.items().size(); ++i) {
      const json::Value& item = v.items()[i];
      // The index, counted from 0, tells the reader which entry is wrong, as in
      // "data-source[1].key".
      const std::string li = fmt::format("{}[{}]", label, i);
      if (isBlock(item)) {
        ASSIGN_OR_RETURN(std::string s, packKV(item, li, "--body-json"));
        out.push_back(std::move(s));
      } else {
        ASSIGN_OR_RETURN(std::string s, scalarString(item, li));
        out.push_back(std::move(s));
      }
    }
    return out;
  }
  if (isBlock(v)) {
    ASSIGN_OR_RETURN(std::string s, packKV(v, label, "--body-json"));
    out.push_back(std::move(s));
    return out;
  }
  ASSIGN_OR_RETURN(std::string s, scalarString(v, label));
  out.push_back(std::move(s));
  return out;
}

// These options accept a block or a list and receive it as one compact JSON text; fromFileValues
// refuses both shapes for the other single-valued options.
bool isJsonValued(const std::string& option) {
  return option == "settings" || option == "elastic-spec" || option == "user-vpc" || option == "credential-config";
}

// A YAML reader hands numbers on as written ("1.50"); a job file means the
// number, so a YAML file's floats take their shortest form, as JSON numbers
// of an integral value lose their fraction ("3.0" is 3).
void normaliseYamlFloats(json::Value& v) {
  // Works in place and descends through lists and mappings; integers are left as they are.
  if (v.is_number() && !v.is_integer()) {
    double d = v.as_double();
    std::string text = json::FormatDouble(d);
    if (json::IsNumberLiteral(text)) {
      // "3.0" shortens to "3", which has no '.', 'e' or 'E' and so is stored as an integer; "1.50"
      // shortens to "1.5" and stays a float. The flag has to match the text it is stored with.
      bool integer = text.find_first_of(".eE") == std::string::npos;
      v = json::Value::NumberLiteral(text, integer);
    }
    return;
  }
  if (v.is_array()) {
    for (auto& item : v.items()) normaliseYamlFloats(item);
  } else if (v.is_object()) {
    for (auto& member : v.members()) normaliseYamlFloats(member.value);
  }
}

// Whether the text is read as YAML: anything whose first byte after a
// byte-order mark and blanks is not '{' or '[', as the body reader decides.
bool isYamlText(std::string_view bytes) {
  if (bytes.starts_with("\xef\xbb\xbf")) bytes.remove_prefix(3);
  bytes = text::TrimLeftSpace(bytes);
  // Empty or blank text counts as not YAML, and testing for it first keeps front() off an empty
  // view.
  return !bytes.empty() && bytes.front() != '{' && bytes.front() != '[';
}

// Keys must be spelled as fromFileFlagName returns them, in lower case with dashes: an entry
// written "dry_run" would never match. The table is built on the first call and shared by
// applyJobFile and notInJobFileOption.
const std::map<std::string, std::string_view>& notInJobFile() {
  static const std::map<std::string, std::string_view> t = {
      {"from-file", "a file cannot include another file"},
      {"override", kEditsReason},
      {"override-string", kEditsReason},
      {"override-unset", kEditsReason},
      {"body-json", "--body-json is the same job spelled the way the API spells it; use one or the other, not both"},
      {"batch", "it submits a directory of files like this one, which a file in that directory cannot do"},
      {"generate-skeleton", "it selects a mode of the command, not a property of the job"},
      {"dry-run", "it decides whether the job is really submitted, which should be visible in the command that runs"},
      {"yes", "it confirms the spend, which must be visible in the command that runs"},
      {"wait", kRunReason},
      {"wait-for", kRunReason},
      {"wait-timeout", kRunReason},
      {"wait-interval", kRunReason},
      {"help", "it asks for this text rather than describing a job"},
  };
  return t;
}

}  // namespace

bool notInJobFileOption(const std::string& option) { return notInJobFile().count(option) != 0; }

// Leading dashes go before underscores are mapped, so "_x" becomes "-x" and keeps its dash. Only
// ASCII capitals are folded, which leaves the bytes of other characters alone whatever the locale.
std::string fromFileFlagName(std::string_view key) {
  while (!key.empty() && key.front() == '-') key.remove_prefix(1);
  std::string out(key);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  return out;
}

// Each result is a noun phrase that fits after "not" or "cannot read" in the callers' messages.
std::string describeValue(const json::Value& v) {
  switch (v.type()) {
    case json::Type::Null:
      return "an empty value";
    case json::Type::String:
      return "the text " + text::Quote(v.text());
    case json::Type::Bool:
      return v.as_bool() ? "the value true" : "the value false";
    case json::Type::Array:
      return "a list";
    case json::Type::Number:
      return "the number " + v.text();
    case json::Type::Object:
      return "a block of key: value pairs";
  }
  return "a single value";
}

// A number keeps its stored text instead of passing through a double, so long integers lose no
// digits. An empty string is a valid value; null is not, and gets its own message.
base::Result<std::string> scalarString(const json::Value& v, const std::string& label) {
  switch (v.type()) {
    case json::Type::Null:
      return errs::Usage(noValue(label));
    case json::Type::Bool:
      return std::string(v.as_bool() ? "true" : "false");
    case json::Type::String:
    case json::Type::Number:
      return v.text();
    default:
      return errs::Usagef("{}: expected a string, a number or true/false, not {}", label, describeValue(v));
  }
}

// Flattens {type: a, Count: 2} to "count=2,type=a": the order is that of the raw keys, where
// capitals sort first, and the keys are normalised afterwards. Nested lists and blocks fail in
// scalarString.
base::Result<std::string> packKV(const json::Value& block, const std::string& label, const std::string& hint) {
  if (block.members().empty()) return errs::Usage(label + " is empty");
  std::vector<std::string> pairs;
  for (const auto& [raw, value] : sortedMembers(block)) {
    const std::string l3 = label + "." + raw;
    ASSIGN_OR_RETURN(std::string s, scalarString(*value, l3));
    std::string key = fromFileFlagName(raw);
    // Either character in a key would move the point where the packed text is split. A value may
    // hold '=', so it is tested for commas alone.
    if (key.find_first_of(",=") != std::string::npos) {
      return errs::Usagef("{}: a key cannot contain ',' or '='", l3);
    }
    if (s.find(',') != std::string::npos) {
      return errs::Usagef(
          "{}: the value contains a comma, which separates one key: value pair from the next, so it cannot be "
          "written here. Use {} for this job.",
          l3, hint);
    }
    pairs.push_back(key + "=" + s);
  }
  std::string out;
  for (size_t i = 0; i < pairs.size(); ++i) out += (i ? "," : "") + pairs[i];
  return out;
}

// The order of the tests matters. Null is refused first, so the encoders below never see it at the
// top level. The options that also accept blocks come before the general list test, which would
// turn a block away.
base::Result<std::vector<std::string>> fromFileValues(const cmdline::Flag& flag, const std::string& label,
                                                      const json::Value& v) {
  const std::string& option = flag.Name();
  if (v.is_null()) return errs::Usage(noValue(label));
  if (option == "env") return encodeEnv(label, v);
  if (option == "role" || option == "role-json") return encodeNamedBlocks(option, label, v);
  if (option == "data-source") return encodeDataSource(label, v);
  if (flag.Kind() == cmdline::FlagKind::kTextList) return fromFileListValues(label, v);
  // From here on the option takes a single text: `settings: {b: 1, a: 2}` becomes {"a":2,"b":1},
  // while a string that already holds JSON skips this branch and passes through untouched.
  if (v.is_object() || v.is_array()) {
    if (!isJsonValued(option)) return errs::Usagef("{} takes a single value, not {}", label, describeValue(v));
    if (!json::Encodable(v)) return errs::Usagef("{}: a number has no JSON form", label);
    return std::vector<std::string>{compactSorted(v)};
  }
  ASSIGN_OR_RETURN(std::string s, scalarString(v, label));
  return std::vector<std::string>{std::move(s)};
}

namespace {

// The text read (a JSON encoding of it) becomes the file's document.
base::Result<JobFile> jobFileOf(std::string name, const std::string& text, bool yaml) {
  constexpr std::string_view kExpected =
      "(expected a mapping of 'job submit' option names to values, e.g. 'name: my-job')";
  JobFile out;
  out.name = std::move(name);
  base::Result<json::Value> doc = json::Parse(text);
  if (!doc.ok()) return errs::Usagef("--from-file {}: {} {}", out.name, base::Msg(doc.error()), kExpected);
  // A bare word or a list at the top level parses without error, so the shape needs a test of its
  // own.
  if (!doc->is_object()) {
    return errs::Usagef("--from-file {}: cannot read {} as a mapping {}", out.name, describeValue(*doc), kExpected);
  }
  // Keeps the promise that a JobFile's `doc` is never empty.
  if (doc->members().empty()) return errs::Usagef("--from-file {} sets no options", out.name);
  // Runs for YAML alone, and before the document is moved out, so every later encoder sees the
  // shortened numbers.
  if (yaml) normaliseYamlFloats(*doc);
  out.doc = std::move(*doc);
  return out;
}

// The shift turns bytes into whole MiB: 2097152 >> 20 is 2.
std::string tooLarge() {
  return fmt::format("more than {0} MiB; a request body may be at most {0} MiB", jsonarg::kMaxBodyBytes >> 20);
}

base::Result<std::string> readFileOnce(const std::string& path) {
  // A device such as /dev/zero never ends: the read stops at the cap.
  base::Result<std::string> bytes = io::ReadCapped(path, jsonarg::kMaxBodyBytes);
  if (bytes.ok()) return bytes;
  // Only the size error is reworded, to state the limit; other failures keep the reader's own
  // message.
  if (base::As<io::TooLargeError>(bytes.error())) return errs::Usagef("--from-file: {}: {}", path, tooLarge());
  return errs::Usagef("--from-file: {}", base::Msg(bytes.error()));
}

// Consumes the stream, so a second call on the same input would find nothing left.
base::Result<std::string> readStdinOnce(std::istream& in) {
  io::IstreamReader reader(in);
  base::Result<std::string> bytes = io::ReadAll(reader, jsonarg::kMaxBodyBytes);
  if (bytes.ok()) return bytes;
  if (base::As<io::TooLargeError>(bytes.error())) return errs::Usagef("--from-file @-: reading stdin: {}", tooLarge());
  return errs::Usage("--from-file @-: reading stdin: the stream could not be read");
}

// The bytes, read once, decide the form and are then the body text itself:
// a pipe has nothing left for a second read.
base::Result<JobFile> jobFileFromBytes(std::string name, std::string bytes) {
  // Must come before the next statement, which moves `bytes` away. BodyFromBytes returns JSON for
  // either form, so this flag is the one remaining record of how the file was written.
  const bool yaml = isYamlText(bytes);
  ASSIGN_OR_RETURN(std::string text, jsonarg::BodyFromBytes(std::move(bytes), "--from-file " + name, nullptr));
  return jobFileOf(std::move(name), text, yaml);
}

}  // namespace

base::Result<JobFile> readJobFileAt(const std::string& path) {
  ASSIGN_OR_RETURN(std::string bytes, readFileOnce(path));
  return jobFileFromBytes(path, std::move(bytes));
}

base::Result<JobFile> readJobFile(std::istream& in, const std::string& value) {
  // A single "@" is removed: "@@x" reads the file "@x". A file really named "-" can be reached as
  // "./-".
  const std::string path = value.starts_with("@") ? value.substr(1) : value;
  if (path != "-") return readJobFileAt(path);
  ASSIGN_OR_RETURN(std::string bytes, readStdinOnce(in));
  return jobFileFromBytes("stdin", std::move(bytes));
}

// Stops at the first error, in byte order of the keys; options set before it keep their new
// values, so after a failure the command should not be run.
base::Error applyJobFile(cmdline::Command& cmd, const JobFile& file) {
  for (const auto& [key, v] : sortedMembers(file.doc)) {
    const std::string label = "--from-file " + file.name + ": " + key;
    const std::string option = fromFileFlagName(key);
    // Comes before the test for options already given, so a file holding `wait` is refused even
    // when --wait is also typed.
    if (auto it = notInJobFile().find(option); it != notInJobFile().end()) {
      return errs::Usagef("{} cannot be set in a file: {}. Pass --{} on the command line.", label, it->second, option);
    }
    cmdline::Flag* flag = cmd.Flags().Lookup(option);
    if (flag == nullptr) {
      return errs::Usagef(
          "{} is not an option of 'job submit'. Every key in the file is an option name without its leading "
          "dashes, so run 'vok trn job submit --help' for the full list. (For a file written with the API's own "
          "field names — DisplayName, UserCommand, JobSpecs — use --body-json instead.)",
          label);
    }
    // The command line wins, as does an earlier spelling of the same option.
    if (flag->Changed()) continue;
    // Reached only for options not yet given, so a malformed value under an option from the
    // command line raises no error. All texts are built before the first Set: a bad list item
    // leaves this option untouched.
    ASSIGN_OR_RETURN(std::vector<std::string> texts, fromFileValues(*flag, label, *v));
    for (const auto& t : texts) {
      // One Set per text, as if the option were repeated on the command line.
      if (base::Error err = flag->Set(t)) return errs::Usagef("{}: {}", label, err->Message());
    }
  }
  return nullptr;
}

base::Error applyFromFile(cmdline::Command& cmd, std::istream& in, const std::string& value) {
  // The whole file is read and parsed before any option changes, so an unreadable one leaves the
  // command as it was.
  ASSIGN_OR_RETURN(JobFile file, readJobFile(in, value));
  return applyJobFile(cmd, file);
}

}  // namespace vok::product::trn
