// The parser's own events over a text, for the tests that hold our reading
// of the bytes to the parser's.
#pragma once

#include <libfyaml.h>

#include <functional>
#include <string>

namespace yamltest {

// Runs the parser over `text` as the reader configures it, without its
// messages, and hands each event to `each`; false when the parser refuses
// the text.
inline bool ForEachParserEvent(const std::string& text, const std::function<void(const fy_event&)>& each) {
  fy_diag_cfg diag_cfg;
  fy_diag_cfg_default(&diag_cfg);
  diag_cfg.fp = nullptr;
  diag_cfg.output_fn = [](fy_diag*, void*, const char*, size_t) {};
  fy_diag* diag = fy_diag_create(&diag_cfg);
  fy_parse_cfg cfg{};
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE);
  cfg.diag = diag;
  fy_parser* parser = fy_parser_create(&cfg);
  fy_parser_set_string(parser, text.data(), text.size());
  while (fy_event* e = fy_parser_parse(parser)) {
    each(*e);
    fy_parser_event_free(parser, e);
  }
  const bool ok = fy_parser_get_stream_error(parser) == 0;
  fy_parser_destroy(parser);
  fy_diag_unref(diag);
  return ok;
}

}  // namespace yamltest
