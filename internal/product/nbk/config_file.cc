// Reading an instance configuration file and checking that every key reaches
// a field of the create request: the part render and apply share.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "internal/errs/errs.h"
#include "internal/product/nbk/declarative.h"
#include "platform/json/json.h"
#include "platform/record/record.h"
#include "platform/text/text.h"

namespace vok::product::nbk {

namespace {

json::Value textList(const std::vector<std::string>& items) {
  json::Value out = json::Value::MakeArray();
  for (const std::string& item : items) out.items().push_back(item);
  return out;
}

std::string joined(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); i++) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

std::string withoutSeparators(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c != '_' && c != '-' && c != '.') out += c;
  }
  return out;
}

// json::Parse keeps the last of two equal keys without a word, which would
// let a file with two InstanceName keys through unnoticed; the YAML road
// refuses them, so the JSON road must too. `text` is valid JSON.
base::Error rejectRepeatedKeys(std::string_view text) {
  struct Frame {
    bool object = false;
    bool expect_key = false;
    std::set<std::string> keys;
  };
  std::vector<Frame> stack;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '{' || c == '[') {
      stack.push_back(Frame{c == '{', c == '{', {}});
    } else if (c == '}' || c == ']') {
      if (!stack.empty()) stack.pop_back();
    } else if (c == ',') {
      if (!stack.empty() && stack.back().object) stack.back().expect_key = true;
    } else if (c == '"') {
      size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      if (!stack.empty() && stack.back().expect_key) {
        stack.back().expect_key = false;
        auto key = json::Parse(text.substr(i, end + 1 - i));
        if (key.ok() && !stack.back().keys.insert(key->text()).second) {
          return base::New("the mapping key " + text::Quote(key->text()) + " is given twice");
        }
      }
      i = end;
    }
  }
  return nullptr;
}

const char* kindName(const json::Value& v) {
  switch (v.type()) {
    case json::Type::Array:
      return "a list";
    case json::Type::String:
      return "a text";
    case json::Type::Number:
      return "a number";
    case json::Type::Bool:
      return "a bool";
    default:
      return "null";
  }
}

bool present(const json::Value& resolved, const char* key) {
  const json::Value* v = resolved.find(key);
  return v != nullptr && !v->is_null();
}

// What the walk over a file's keys found, each key named by its path as the
// file spells it ("datasets[0].mountPth") and the field it reaches by the
// field's own path ("Datasets[0].MountPath").
struct KeyFindings {
  std::vector<std::string> unknown, dropped, loose;
};

std::string below(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }

std::set<std::string> fieldKeys(const record::Descriptor& d) {
  std::vector<std::string> keys = record::KnownKeys(d);
  return std::set<std::string>(keys.begin(), keys.end());
}

json::Value resolveMembers(const json::Value& object, const std::set<std::string>& known, const record::Descriptor& d,
                           const std::string& written, const std::string& field_path, KeyFindings& found);

// A member's value below its field: records and lists of records are
// resolved member by member; every other value (maps hold keys of their own,
// a value of the wrong kind is the decoder's to refuse) stays as written.
json::Value resolveValue(const json::Value& value, const record::Field* f, const std::string& written,
                         const std::string& field_path, KeyFindings& found) {
  if (f == nullptr) return value;
  if (f->kind == record::Kind::kRecord && value.is_object()) {
    return resolveMembers(value, fieldKeys(*f->record), *f->record, written, field_path, found);
  }
  if (f->kind != record::Kind::kRecordList || !value.is_array()) return value;
  const std::set<std::string> known = fieldKeys(*f->record);
  json::Value out = json::Value::MakeArray();
  for (size_t i = 0; i < value.items().size(); i++) {
    const json::Value& item = value.items()[i];
    // Built in steps: g++ 12 at -O3 takes "[" + std::string&& for an
    // overlapping copy (-Wrestrict) and the release build would not compile.
    std::string at = "[";
    at += std::to_string(i);
    at += ']';
    out.items().push_back(
        item.is_object() ? resolveMembers(item, known, *f->record, written + at, field_path + at, found) : item);
  }
  return out;
}

// One record's members under the fields they reach, as the request decoder
// places them: an exact key wins over a loose spelling of it wherever it
// stands, of two loose spellings the later wins, and a null is the key left
// out (the decoder leaves its field absent). A value nothing reads (a
// shadowed spelling's) is not looked into.
json::Value resolveMembers(const json::Value& object, const std::set<std::string>& known, const record::Descriptor& d,
                           const std::string& written, const std::string& field_path, KeyFindings& found) {
  const std::vector<json::Member>& members = object.members();
  std::vector<std::optional<std::pair<std::string, bool>>> reached;
  std::map<std::string, size_t> winner;
  std::set<std::string> exact;
  for (size_t i = 0; i < members.size(); i++) {
    reached.push_back(resolveField(known, members[i].key));
    const auto& r = reached.back();
    if (!r || (!r->second && exact.count(r->first) > 0)) continue;
    if (r->second) exact.insert(r->first);
    winner[r->first] = i;
  }
  json::Value out = json::Value::MakeObject();
  for (size_t i = 0; i < members.size(); i++) {
    const json::Member& m = members[i];
    const std::string path = below(written, m.key);
    if (!reached[i]) {
      found.unknown.push_back(path);
      if (auto typo = looksLikeSeparatorTypo(known, m.key)) {
        found.dropped.push_back(path + " -> " + below(field_path, *typo));
      }
      continue;
    }
    const auto& [key, is_exact] = *reached[i];
    if (!is_exact) found.loose.push_back(path + " -> " + below(field_path, key));
    if (winner[key] != i || m.value.is_null()) continue;
    out.set(key, resolveValue(m.value, record::FindField(d, key), path, below(field_path, key), found));
  }
  return out;
}

json::Value resolveFile(const json::Value& config, KeyFindings& found) {
  return resolveMembers(config, createRequestFields(), nc::CreateInstanceRequest::kDescriptor, "", "", found);
}

}  // namespace

json::Value reportValue(const RenderReport& r) {
  return json::Object({
      {"valid", r.valid},
      {"instance_name", r.instance_name},
      {"fields", textList(r.fields)},
      {"unknown_fields", textList(r.unknown_fields)},
      {"missing_fields", textList(r.missing_fields)},
      {"dropped_fields", textList(r.dropped_fields)},
      {"loose_spelling", textList(r.loose_spelling)},
  });
}

std::set<std::string> createRequestFields() {
  std::vector<std::string> keys = record::KnownKeys(nc::CreateInstanceRequest::kDescriptor);
  std::set<std::string> known(keys.begin(), keys.end());
  known.insert("InstanceId");
  return known;
}

std::optional<std::pair<std::string, bool>> resolveField(const std::set<std::string>& known, const std::string& key) {
  if (known.count(key) > 0) return std::make_pair(key, true);
  const std::string lowered = text::ToLowerUnicode(key);
  for (const std::string& k : known) {
    if (text::ToLowerUnicode(k) == lowered) return std::make_pair(k, false);
  }
  return std::nullopt;
}

std::optional<std::string> looksLikeSeparatorTypo(const std::set<std::string>& known, const std::string& key) {
  if (key.find_first_of("_-.") == std::string::npos) return std::nullopt;
  const std::string bare = text::ToLowerUnicode(withoutSeparators(key));
  for (const std::string& k : known) {
    if (text::ToLowerUnicode(k) == bare) return k;
  }
  return std::nullopt;
}

json::Value resolveInstanceConfig(const json::Value& config) {
  KeyFindings found;
  return resolveFile(config, found);
}

RenderReport inspectInstanceConfig(const json::Value& config) {
  RenderReport r;
  KeyFindings found;
  const json::Value stored = resolveFile(config, found);
  for (const json::Member& m : config.members()) r.fields.push_back(m.key);
  r.unknown_fields = std::move(found.unknown);
  r.dropped_fields = std::move(found.dropped);
  r.loose_spelling = std::move(found.loose);
  const json::Value* name = stored.find("InstanceName");
  const bool has_name = name != nullptr && name->is_string();
  if (!has_name || name->text().empty()) r.missing_fields.push_back("InstanceName");
  if (!present(stored, "ImageId") && !present(stored, "ImageUrl")) r.missing_fields.push_back("ImageId or ImageUrl");
  if (!present(stored, "HvxSpec") && !present(stored, "ResourceId")) {
    r.missing_fields.push_back("HvxSpec or ResourceId");
  }
  if (has_name) r.instance_name = name->text();
  for (auto* list : {&r.fields, &r.unknown_fields, &r.dropped_fields, &r.loose_spelling}) {
    std::sort(list->begin(), list->end());
  }
  r.valid = r.unknown_fields.empty() && r.missing_fields.empty();
  return r;
}

std::vector<std::string> withoutDropped(const RenderReport& report) {
  std::set<std::string> explained;
  for (const std::string& entry : report.dropped_fields) explained.insert(entry.substr(0, entry.find(" -> ")));
  std::vector<std::string> out;
  for (const std::string& key : report.unknown_fields) {
    if (explained.count(key) == 0) out.push_back(key);
  }
  return out;
}

std::string renderProblem(const RenderReport& report) {
  std::vector<std::string> parts;
  if (!report.missing_fields.empty()) parts.push_back("missing " + joined(report.missing_fields, ", "));
  if (!report.dropped_fields.empty()) {
    parts.push_back("silently dropped, the separator is the problem: " + joined(report.dropped_fields, ", "));
  }
  std::vector<std::string> unknown = withoutDropped(report);
  if (!unknown.empty()) parts.push_back("unknown fields: " + joined(unknown, ", "));
  return "the config is not usable: " + joined(parts, "; ");
}

base::Result<json::Value> readInstanceConfig(std::istream& in, const std::string& file,
                                             const jsonarg::Overrides& overrides) {
  const std::string ref = text::HasPrefix(file, "@") ? file : "@" + file;
  ASSIGN_OR_RETURN(std::string body, jsonarg::Read(in, ref, "-f/--file", &overrides));
  auto fail = [&file](const std::string& reason) {
    return errs::Usage("could not parse " + file + " as JSON or YAML: " + reason);
  };
  // Read hands back JSON either way. The JSON reader, not the YAML one,
  // decodes it: it takes every valid JSON text (an escaped surrogate pair
  // too) and keeps integers apart from other numbers.
  auto parsed = json::Parse(body);
  if (!parsed.ok()) return fail(base::Msg(parsed.error()));
  if (base::Error repeated = rejectRepeatedKeys(body)) return fail(base::Msg(repeated));
  if (!parsed->is_object()) return fail(std::string("the top level is ") + kindName(*parsed) + ", not a mapping");
  if (parsed->members().empty()) return errs::Usage(file + " is empty");
  return std::move(*parsed);
}

}  // namespace vok::product::nbk
