#include "internal/product/trn/log_lines.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "internal/output/output.h"
#include "internal/output/write.h"
#include "platform/json/stream_reader.h"
#include "platform/text/text.h"

namespace vok::product::trn {

namespace {

// What a top-level key of the answer is: the lines, another field of
// GetPodLogsResponseBody (a text), the one that may say the call failed, or
// anything else, which is skipped. Each of the first three may come once:
// `bit` marks it.
enum class Field { kLogs, kText, kSuccess, kOther };
struct Key {
  Field field;
  uint32_t bit;
};

Key keyOf(std::string_view key) {
  static constexpr std::string_view kTexts[] = {"JobId", "PodId", "PodUid", "RequestId"};
  if (key == "Logs") return {Field::kLogs, 1};
  if (key == "Success") return {Field::kSuccess, 2};
  for (size_t i = 0; i < std::size(kTexts); ++i) {
    if (key == kTexts[i]) return {Field::kText, 4u << i};
  }
  return {Field::kOther, 0};
}

// Takes the lines as the reader decodes them; any answer that is not plain
// stops the read.
class PlainLogs : public json::StreamEvents {
 public:
  explicit PlainLogs(PodLines& out) : out_(out) {}

  base::Error OnValue(char kind) override {
    if (depth_ == 0 && kind != '{') return notPlain();
    if (depth_ == 1) {
      field_ = key_.field;
      if (seen_ & key_.bit) return notPlain();
      seen_ |= key_.bit;
      if (field_ == Field::kLogs && kind != '[' && kind != 'n') return notPlain();
      if (field_ == Field::kText && kind != '"' && kind != 'n') return notPlain();
      if (field_ == Field::kSuccess && kind == 'f') return notPlain();
    } else if (depth_ == 2 && field_ == Field::kLogs) {
      if (kind == 'n') {
        out_.ends.push_back(out_.text.size());
      } else if (kind == '"') {
        in_line_ = true;
      } else {
        return notPlain();
      }
    }
    if (kind == '{' || kind == '[') ++depth_;
    return nullptr;
  }
  base::Error OnEnd() override {
    // Back among the top-level members: no list is open any more.
    if (--depth_ == 1) field_ = Field::kOther;
    return nullptr;
  }
  // Only the top level's keys name fields; each is judged as it comes.
  void OnKey(std::string_view key) override {
    if (depth_ == 1) key_ = keyOf(key);
  }
  base::Error OnStringData(std::string_view decoded) override {
    if (in_line_) out_.text += decoded;
    return nullptr;
  }
  base::Error OnStringEnd() override {
    if (in_line_) out_.ends.push_back(out_.text.size());
    in_line_ = false;
    return nullptr;
  }

 private:
  static base::Error notPlain() { return base::New("not a plain logs answer"); }

  PodLines& out_;
  size_t depth_ = 0;
  Key key_{Field::kOther, 0};
  Field field_ = Field::kOther;
  uint32_t seen_ = 0;
  bool in_line_ = false;
};

}  // namespace

bool readPlainLogs(std::string_view body, PodLines& out) {
  // The lines are never longer than their text; pages set aside and not
  // written to cost nothing.
  out.text.reserve(body.size());
  PlainLogs events(out);
  // No field name is longer than 16 bytes: a longer key is no field.
  json::StreamReader reader(events, 16);
  base::Error err = reader.Feed(body);
  if (!err) err = reader.Finish();
  return !err && !reader.not_exact();
}

base::Error writeLogTable(std::ostream* out, const std::vector<PodLines>& pods) {
  // As the printer's table: cells with their controls escaped, the pod
  // column as wide as its widest cell (the heading's included) plus two
  // blanks, the last column unpadded, and a row ending at its last
  // non-empty cell.
  std::vector<std::string> shown;
  int width = output::DisplayWidth("pod");
  bool any = false;
  for (const PodLines& p : pods) {
    shown.push_back(text::EscapeControls(p.pod));
    if (p.size() == 0) continue;
    any = true;
    width = std::max(width, output::DisplayWidth(shown.back()));
  }
  if (!any) return output::WriteOut(out, "(no results)\n");
  std::string buf;
  constexpr size_t kFlushAt = size_t{1} << 16;
  auto row = [&](std::string_view pod, size_t pad, std::string_view log) -> base::Error {
    buf += pod;
    if (!log.empty()) {
      buf.append(pad, ' ');
      buf += log;
    }
    buf += '\n';
    if (buf.size() < kFlushAt) return nullptr;
    base::Error err = output::WriteOut(out, buf);
    buf.clear();
    return err;
  };
  auto padOf = [&](std::string_view cell) {
    const int pad = width - output::DisplayWidth(cell) + 2;
    return static_cast<size_t>(pad);
  };
  RETURN_IF_ERROR(row("pod", padOf("pod"), "log"));
  for (size_t i = 0; i < pods.size(); ++i) {
    const size_t pad = padOf(shown[i]);
    for (size_t k = 0; k < pods[i].size(); ++k) {
      RETURN_IF_ERROR(row(shown[i], pad, text::EscapeControls(pods[i].Line(k))));
    }
  }
  return output::WriteOut(out, buf);
}

}  // namespace vok::product::trn
