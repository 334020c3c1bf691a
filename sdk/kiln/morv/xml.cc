/*
 * Turns an XML text into a JSON object with one key, the root element's local name. ParseXml has
 * pugixml build the tree, insists on a single top-level element, and hands it to elementValue,
 * which recurses through the children and builds their values from the bottom up. Attribute values
 * and text runs pass through unescape on the way. A failure at any depth comes back as nullopt and
 * ends the whole parse, so no partial result gets out.
 */
#include "sdk/kiln/morv/xml.h"

#include <optional>
#include <string>

#include <pugixml.hpp>

#include "platform/text/text.h"

namespace morv {
namespace {

std::string_view localName(std::string_view name) {
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool isXmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The parser runs with its own entity handling off, because it leaves an
// unknown entity as literal text instead of failing; references are resolved
// here, and anything but the predefined five and character references fails.
std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    auto semi = s.find(';', i);
    if (semi == std::string_view::npos) return std::nullopt;
    std::string_view ref = s.substr(i + 1, semi - i - 1);
    // Scanning resumes after the semicolon, so decoded output is not decoded again: "&amp;lt;"
    // becomes "&lt;", not "<".
    i = semi + 1;
    if (ref == "lt") {
      out += '<';
    } else if (ref == "gt") {
      out += '>';
    } else if (ref == "amp") {
      out += '&';
    } else if (ref == "apos") {
      out += '\'';
    } else if (ref == "quot") {
      out += '"';
    } else if (ref.size() >= 2 && ref[0] == '#') {
      bool hex = ref[1] == 'x';
      std::string_view digits = ref.substr(hex ? 2 : 1);
      // Eight digits at most keep cp from wrapping: hex FFFFFFFF just fits 32 bits. Leading zeros
      // count too, so nine digits fail even for a small number.
      if (digits.empty() || digits.size() > 8) return std::nullopt;
      uint32_t cp = 0;
      for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') {
          d = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
          d = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
          d = c - 'A' + 10;
        } else {
          return std::nullopt;
        }
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      }
      if (!isXmlChar(cp)) return std::nullopt;
      text::AppendRune(out, static_cast<char32_t>(cp));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

bool isBlank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Adds a child under its key; a repeated key turns into a list.
void addChild(json::Value& obj, const std::string& key, json::Value v) {
  // One <b>1</b> is stored as "1"; a second <b>2</b> makes it ["1","2"]. Testing is_array is
  // enough because elementValue returns only strings and objects, never a list.
  json::Value* have = obj.find(key);
  if (!have) {
    obj.set(key, std::move(v));
    return;
  }
  if (!have->is_array()) {
    json::Value first = std::move(*have);
    *have = json::Value::MakeArray();
    have->push_back(std::move(first));
  }
  have->push_back(std::move(v));
}

// Deeper documents are refused rather than walked into a stack overflow.
constexpr int kMaxDepth = 1000;

// An element with neither attributes nor child elements becomes a string, so <a/> gives "";
// otherwise it is an object: <a id="1">x</a> gives {"@id":"1","#text":"x"}.
std::optional<json::Value> elementValue(const pugi::xml_node& el, int depth) {
  if (depth > kMaxDepth) return std::nullopt;
  std::string text;
  json::Value obj = json::Value::MakeObject();
  bool structured = false;
  for (const auto& attr : el.attributes()) {
    std::string_view name = attr.name();
    // Skipped before structured is set, so an element with only namespace declarations still
    // becomes a string.
    if (name == "xmlns" || text::HasPrefix(name, "xmlns:")) continue;
    auto value = unescape(attr.value());
    if (!value) return std::nullopt;
    obj.set(std::string("@").append(localName(name)), json::Value(std::move(*value)));
    structured = true;
  }
  for (const auto& child : el.children()) {
    switch (child.type()) {
      case pugi::node_element: {
        auto v = elementValue(child, depth + 1);
        if (!v) return std::nullopt;
        addChild(obj, std::string(localName(child.name())), std::move(*v));
        structured = true;
        break;
      }
      case pugi::node_pcdata: {
        auto v = unescape(child.value());
        if (!v) return std::nullopt;
        text += *v;
        break;
      }
      case pugi::node_cdata:
        // CDATA is literal, so it bypasses unescape and "&lt;" stays four characters.
        text += child.value();
        break;
      default:
        break;
    }
  }
  if (!structured) return json::Value(std::move(text));
  // Text runs around children are joined: <a>x<b/>y</a> gives "#text" the value "xy".
  if (!isBlank(text)) obj.set("#text", json::Value(std::move(text)));
  return obj;
}

}  // namespace

std::optional<json::Value> ParseXml(std::string_view text) {
  pugi::xml_document doc;
  // As a fragment, the parser keeps text and further elements beside the
  // root instead of dropping them silently, so they can be refused.
  unsigned flags = (pugi::parse_default | pugi::parse_fragment) & ~pugi::parse_escapes;
  if (!doc.load_buffer(text.data(), text.size(), flags, pugi::encoding_utf8)) return std::nullopt;
  pugi::xml_node root;
  for (const auto& child : doc.children()) {
    switch (child.type()) {
      case pugi::node_element:
        if (root) return std::nullopt;
        root = child;
        break;
      case pugi::node_pcdata:
        // The text is still undecoded here, so even a reference to a space, "&#32;", is refused
        // outside the root.
        if (!isBlank(child.value())) return std::nullopt;
        break;
      case pugi::node_cdata:
        return std::nullopt;
      default:
        break;
    }
  }
  // Empty or comment-only input parses as a valid fragment and is refused only here.
  if (!root) return std::nullopt;
  auto value = elementValue(root, 1);
  if (!value) return std::nullopt;
  json::Value out = json::Value::MakeObject();
  out.set(std::string(localName(root.name())), std::move(*value));
  return out;
}

}  // namespace morv
