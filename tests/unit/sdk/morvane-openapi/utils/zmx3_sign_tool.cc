// Signs requests given as JSON lines, one Authorization value per line out:
//   {"method": "GET", "path": "/a" or null,
//    "query": [[key, value-or-null], ...], "headers": [[name, value-or-null], ...],
//    "payload_hash": "<hex>", "ak": "AKID", "secret": "SECRET"}
// An empty line or the end of input ends the run. A pair repeating a key
// (exactly, case included) replaces the earlier one. A line that does not
// read exits with status 2 and a message on standard error.
#include <iostream>
#include <string>

#include "platform/json/json.h"
#include "sdk/morvane-openapi/utils/utils.h"

namespace {

std::optional<std::string> Text(const json::Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->text();
}

bool Pairs(const json::Value* list, morvane::utils::TextMap& out) {
  if (list == nullptr || list->is_null()) return true;
  if (!list->is_array()) return false;
  for (const json::Value& pair : list->items()) {
    if (!pair.is_array() || pair.size() != 2 || !pair.items()[0].is_string()) return false;
    const json::Value& value = pair.items()[1];
    if (!value.is_null() && !value.is_string()) return false;
    out[pair.items()[0].text()] = Text(&value);
  }
  return true;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line) && !line.empty()) {
    auto parsed = json::Parse(line);
    if (!parsed.ok() || !parsed->is_object()) {
      std::cerr << "zmx3_sign_tool: not a JSON object: " << base::Msg(parsed.error()) << "\n";
      return 2;
    }
    const json::Value& in = *parsed;
    morvane::utils::SignRequest req;
    req.method = Text(in.find("method")).value_or("");
    req.path = Text(in.find("path"));
    if (!Pairs(in.find("query"), req.query) || !Pairs(in.find("headers"), req.headers)) {
      std::cerr << "zmx3_sign_tool: query and headers must be lists of [text, text-or-null] pairs\n";
      return 2;
    }
    std::cout << morvane::utils::GetAuthorization(req, "ZMX3-HMAC-SHA256", Text(in.find("payload_hash")).value_or(""),
                                                  Text(in.find("ak")).value_or(""),
                                                  Text(in.find("secret")).value_or(""))
              << std::endl;
  }
  return 0;
}
