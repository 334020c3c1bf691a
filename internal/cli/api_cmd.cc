#include "internal/cli/api_cmd.h"

#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "internal/appctx/appctx.h"
#include "internal/errs/errs.h"
#include "internal/jsonarg/flags.h"
#include "internal/jsonarg/jsonarg.h"
#include "internal/openapi/openapi.h"
#include "platform/json/json.h"
#include "platform/json/kind.h"
#include "platform/json/value.h"
#include "platform/text/text.h"

namespace vok::cli {

namespace {

const char kAPILong[] =
    "Call an arbitrary Zenta Cloud VOK OpenAPI operation via the generic\n"
    "invoker. For products with a non-derivable endpoint (e.g. vokstudio) pass\n"
    "--endpoint explicitly.";

// The values bound to the command's own flags; owned by the command's action.
struct ApiFlags {
  std::string version;
  std::string method;
  std::string path;
  std::vector<std::string> params;
  std::string body_json;
  std::string endpoint;
  jsonarg::Overrides overrides;
};

// The type of the JSON value that the compact text `body` begins.
json::Type typeBegun(std::string_view body) {
  switch (body.empty() ? ' ' : body[0]) {
    case 'n':
      return json::Type::Null;
    case 't':
    case 'f':
      return json::Type::Bool;
    case '"':
      return json::Type::String;
    case '[':
      return json::Type::Array;
    case '{':
      return json::Type::Object;
    default:
      return json::Type::Number;
  }
}

constexpr json::KindWords kBodyKinds = {.null = "null",
                                        .boolean = "boolean",
                                        .integer = "number",
                                        .number = "number",
                                        .text = "string",
                                        .array = "array",
                                        .object = "object"};

// The request body of --body-json as the JSON text it is sent as (compact,
// keys in order), or nullopt for none (no flag, or JSON null). Numbers keep
// their literal text, so an integer beyond 2^53 reaches the wire as it was
// typed. The text is written without a tree of the body: a large body costs
// its text and its copy.
base::Result<std::optional<std::string>> readBody(const ApiFlags& flags, std::istream& in) {
  if (flags.body_json.empty()) return std::optional<std::string>();
  ASSIGN_OR_RETURN(std::string text, jsonarg::Read(in, flags.body_json, "--body-json", &flags.overrides,
                                                   jsonarg::JsonText::kAsGiven, jsonarg::NullBody::kNoBody));
  base::Result<std::string> compact = json::CompactSorted(text);
  if (!compact.ok()) return errs::Usage("invalid --body-json: " + compact.error()->Message());
  std::string body = std::move(compact).value();
  std::string().swap(text);
  const json::Type type = typeBegun(body);
  if (type == json::Type::Null) return std::optional<std::string>();
  if (type != json::Type::Object) {
    return errs::Usage(std::string("invalid --body-json: cannot use a JSON ") + json::KindName(type, kBodyKinds) +
                       " as the request body, expected an object");
  }
  return std::optional<std::string>(std::move(body));
}

// Bytes beyond ASCII go out percent-encoded: a request line carries ASCII only.
std::string encodeNonASCII(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

base::Error runAPI(cmdline::Command& cmd, const std::vector<std::string>& args, ApiFlags& flags) {
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  if (flags.version.empty()) return errs::Usage("--version is required (e.g. 2022-01-01)");
  if (flags.path.empty()) return errs::Usage("--path is required (e.g. /api/v2/instances)");
  // The path is joined to the host as it is: without its "/" it would run
  // into the port.
  if (flags.path[0] != '/') {
    return errs::Usagef("--path must begin with \"/\" (e.g. /api/v2/instances), got {}", text::Quote(flags.path));
  }
  // A fragment never reaches a server: cutting it silently would call
  // another path than the one given.
  if (flags.path.find('#') != std::string::npos) {
    return errs::Usagef("--path must not hold \"#\", got {}", text::Quote(flags.path));
  }
  // A query in the path would be signed as part of the path and sent as a
  // query, a request whose signature no service accepts.
  if (flags.path.find('?') != std::string::npos) {
    return errs::Usagef("--path must not hold \"?\", got {}: give each query parameter as --param KEY=VALUE",
                        text::Quote(flags.path));
  }
  flags.path = encodeNonASCII(flags.path);
  ASSIGN_OR_RETURN(auto query, parseParams(flags.params));
  ASSIGN_OR_RETURN(std::optional<std::string> body, readBody(flags, *env->In));

  const std::string& product = args[0];
  const std::string& action = args[1];
  ASSIGN_OR_RETURN(std::unique_ptr<openapi::Invoker> invoker,
                   openapi::NewInvoker(*env->Config, product, flags.endpoint, env->Err));
  // A text body is sent as it is.
  ASSIGN_OR_RETURN(json::Value result,
                   invoker->Call(&query, body ? json::Value(std::move(*body)) : json::Value(), product, action,
                                 flags.version, text::ToUpper(flags.method), flags.path));
  return env->Printer.RenderColumns(result, "", {});
}

}  // namespace

base::Result<std::map<std::string, std::string>> parseParams(const std::vector<std::string>& params) {
  std::map<std::string, std::string> query;
  for (const std::string& p : params) {
    size_t eq = p.find('=');
    if (eq == std::string::npos) return errs::Usage("invalid --param " + p + ", expected KEY=VALUE");
    query[p.substr(0, eq)] = p.substr(eq + 1);
  }
  return query;
}

std::unique_ptr<cmdline::Command> newAPICmd() {
  auto cmd = std::make_unique<cmdline::Command>("api <product> <Action>",
                                                "Call an arbitrary VOK OpenAPI operation (escape hatch, ROA+JSON).");
  cmd->Long = kAPILong;
  cmd->Args = cmdline::ExactArgs(2);

  auto flags = std::make_shared<ApiFlags>();
  cmdline::FlagSet& f = cmd->Flags();
  // The command's own --version: a text with no shorthand. The root's
  // --version/-v is local to the root, so it never reaches this command.
  f.StringVar(&flags->version, "version", "", "API version (required, e.g. 2022-01-01).");
  f.StringVar(&flags->method, "method", "GET", "HTTP method: GET|POST|PUT|DELETE.");
  f.StringVar(&flags->path, "path", "", "ROA pathname (required, e.g. /api/v2/instances).");
  f.StringListVar(&flags->params, "param", {}, "Query parameter KEY=VALUE (repeatable).");
  f.StringVar(&flags->body_json, "body-json", "",
              "Request body, PascalCase as in the API doc. Inline JSON, or @body.json / @body.yaml to "
              "read a file, or @- for stdin.");
  f.StringVar(&flags->endpoint, "endpoint", "", "Explicit endpoint host (required for vokstudio; see design F7).");
  jsonarg::AddOverrideFlags(*cmd, flags->overrides);

  cmd->Run = [flags](cmdline::Command& c, const std::vector<std::string>& args) { return runAPI(c, args, *flags); };
  return cmd;
}

}  // namespace vok::cli
