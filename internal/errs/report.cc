#include "internal/errs/errs.h"
#include "internal/output/output.h"
#include "platform/text/text.h"
#include "sdk/kiln/kiln/error.h"
#include "sdk/kiln/morv/error.h"

namespace vok::errs {

namespace {

const std::vector<std::string>& authCodes() {
  static const std::vector<std::string> codes = {"InvalidAccessKeyId", "SignatureDoesNotMatch", "InvalidSecurityToken",
                                                 "Unauthorized"};
  return codes;
}

const std::vector<std::string>& accessDeniedCodes() {
  static const std::vector<std::string> codes = {"Forbidden", "AccessDenied", "NoPermission"};
  return codes;
}

constexpr const char* kAuthHint =
    "Configure credentials with 'vok config set access_key_id <AK>' and 'vok config set "
    "access_key_secret <SK>', or use a keyless provider (GKP Role / OIDC).";
constexpr const char* kAccessDeniedHint =
    "Verify the resource id exists and that the GKP identity has the required VOK "
    "permissions. Some APIs report a nonexistent resource as a permission error, so check "
    "the id first.";

template <typename T>
bool holds(const base::Error& err) {
  return base::As<T>(err) != nullptr;
}

}  // namespace

std::optional<int> exitCodeOf(const base::Error& err) {
  if (auto* e = base::As<ExitCoder>(err)) return e->ExitCode();
  return std::nullopt;
}

std::string typeOf(const base::Error& err) {
  auto* e = base::As<TypedError>(err);
  return e ? e->ErrorType() : "";
}

std::string hintOf(const base::Error& err) {
  auto* e = base::As<Hinter>(err);
  return e ? e->Hint() : "";
}

bool isConfirmation(const base::Error& err) {
  auto* e = base::As<ConfirmationRequiredMark>(err);
  return e && e->ConfirmationRequired();
}

bool matchesAny(std::string_view code, const std::vector<std::string>& list) {
  if (code.empty()) return false;
  for (const auto& entry : list) {
    if (code.find(entry) != std::string_view::npos) return true;
  }
  return false;
}

std::shared_ptr<APIError> FromSDKError(const base::Error& err) {
  if (auto* e = base::As<kiln::SDKError>(err)) {
    return std::make_shared<APIError>(e->Code.value_or(""), static_cast<int>(e->StatusCode.value_or(0)), "",
                                      e->Message_.value_or(""));
  }
  if (auto* e = base::As<morv::SDKError>(err)) {
    return std::make_shared<APIError>(e->Code.value_or(""), e->StatusCode.value_or(0), "", e->Message_.value_or(""));
  }
  return nullptr;
}

std::string OneLine(const base::Error& err) {
  std::string line;
  if (auto api = FromSDKError(err)) {
    // Its text is a block of fields; the code and the message say it. An
    // error body without a code reaches here as "<nil>", which says nothing.
    const std::string code = api->Code == "<nil>" ? std::string() : api->Code;
    const std::string& message = api->Message_;
    line = code.empty() || message.empty() ? code + message : code + ": " + message;
    if (line.empty() && api->StatusCode != 0) line = "HTTP " + std::to_string(api->StatusCode);
  }
  if (line.empty() && err) {
    const std::string whole = err->Message();
    line = whole.substr(0, whole.find('\n'));
  }
  return text::EscapeControls(line);
}

Classification Classify(const base::Error& err) {
  const std::string hint = hintOf(err);
  if (holds<DataPlaneLimitError>(err)) return {"FileTooLarge", 2, hint};
  if (holds<UsageError>(err)) return {typeOf(err), 2, hint};
  if (holds<NoCredentialsError>(err)) return {"AuthenticationFailed", 3, hint};

  std::string code;
  int status = 0;
  if (auto api = FromSDKError(err)) {
    code = api->Code;
    status = api->StatusCode;
  } else if (auto* coded = base::As<CodedError>(err)) {
    code = coded->ErrCode();
    status = coded->HTTPStatus();
  }

  if (matchesAny(code, authCodes())) {
    return {"AuthenticationFailed", 3, hint.empty() ? kAuthHint : hint};
  }
  if (matchesAny(code, accessDeniedCodes())) {
    return {"AccessDenied", 3, hint.empty() ? kAccessDeniedHint : hint};
  }
  if (matchesAny(code, {"NotFound", "NotExist"}) || status == 404) {
    return {"ResourceNotFound", 1, hint};
  }
  if (matchesAny(code, {"AlreadyExist"}) || status == 409) {
    return {"ResourceAlreadyExists", 2, hint};
  }
  // No code said more, as with an answer whose body was not the service's
  // own (a gateway's page): the status still tells what went wrong.
  if (status == 401) return {"AuthenticationFailed", 3, hint.empty() ? kAuthHint : hint};
  if (status == 403) return {"AccessDenied", 3, hint.empty() ? kAccessDeniedHint : hint};
  if (std::string type = typeOf(err); !type.empty()) return {type, 4, hint};
  return {"Error", 4, hint};
}

bool IsNotFound(const base::Error& err) { return FromSDKError(err) && Classify(err).type == "ResourceNotFound"; }

namespace {

// The message as a text report shows it. A service error's block keeps its
// own lines, while a line break or other control inside one of its fields,
// the service's text, is escaped where the block stands in the message (an
// error that wraps one holds its text as it is), so that the service cannot
// add a line to the report, such as a "Hint:" of its own. The JSON report
// carries the text itself.
std::string shownMessage(const base::Error& err) {
  std::string message = err->Message();
  for (const base::Error& e : base::Chain(err)) {
    std::string raw, shown;
    if (const auto* k = dynamic_cast<const kiln::SDKError*>(e.get())) {
      raw = k->Error();
      shown = k->ShownText();
    } else if (const auto* m = dynamic_cast<const morv::SDKError*>(e.get())) {
      raw = m->Error();
      shown = m->ShownText();
    } else if (const auto* a = dynamic_cast<const APIError*>(e.get())) {
      raw = a->Message();
      shown = a->ShownText();
    }
    if (raw.empty() || raw == shown) continue;
    for (size_t at = message.find(raw); at != std::string::npos; at = message.find(raw, at + shown.size())) {
      message.replace(at, raw.size(), shown);
    }
  }
  return message;
}

}  // namespace

int ReportFormat(std::ostream& out, const std::string& format, const base::Error& err) {
  if (!err) return 0;
  if (isConfirmation(err)) return 5;
  if (auto code = exitCodeOf(err)) return *code;
  Classification c = Classify(err);
  std::string type = c.type.empty() ? "BadInput" : c.type;
  output::EchoError(out, format, type, format == "json" ? err->Message() : shownMessage(err), c.hint);
  return c.exit_code;
}

}  // namespace vok::errs
