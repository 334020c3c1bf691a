// The answer of one exchange: an error record for 400 to 599, else the
// answer map in the form the operation's body type asks for.
#include <charconv>

#include "platform/base/out_of_memory.h"
#include "platform/json/json.h"
#include "platform/text/base64.h"
#include "sdk/kiln/morv/model.h"
#include "sdk/kiln/morv/read.h"
#include "sdk/kiln/morv/stringify.h"
#include "sdk/kiln/morv/xml.h"
#include "sdk/morvane-openapi/client/client.h"

namespace morvane::client {

namespace {

// A value of the error map, by its capitalised key first; the lower-case
// key stands in when the first is missing, null, "" or false.
bool blank(const json::Value* v) {
  return v == nullptr || v->is_null() || (v->is_string() && v->text().empty()) || (v->is_bool() && !v->as_bool());
}

std::string textOf(const json::Value* v) {
  if (v == nullptr || v->is_null()) return "<nil>";
  if (v->is_string()) return v->text();
  if (v->is_bool()) return v->as_bool() ? "true" : "false";
  if (v->is_number()) return v->text();
  // Objects and lists keep their compact JSON text.
  return morv::Stringify(*v);
}

std::string pick(const json::Value& map, const char* upper, const char* lower) {
  const json::Value* v = map.find(upper);
  if (blank(v)) v = map.find(lower);
  return textOf(v);
}

json::Value headersJson(const morv::TextMap& headers) {
  json::Value out = json::Value::MakeObject();
  for (const auto& [k, v] : headers) {
    if (v) out.set(k, json::Value(*v));
  }
  return out;
}

json::Value answerMap(json::Value body, const morv::Response& response) {
  json::Value map = json::Value::MakeObject();
  map.set("body", std::move(body));
  map.set("headers", headersJson(response.Headers));
  map.set("statusCode", json::Value(static_cast<long long>(response.StatusCode.value_or(0))));
  return map;
}

std::optional<std::string> header(const morv::Response& response, const std::string& name) {
  auto it = response.Headers.find(name);
  if (it == response.Headers.end()) return std::nullopt;
  return it->second;
}

// The size the answer announced; 0 when it announced none.
size_t announcedSize(const morv::Response& response) {
  const std::string length = header(response, "content-length").value_or("");
  size_t n = 0;
  auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
  return ec == std::errc() && end == length.data() + length.size() ? n : 0;
}

// "Not Found" of the status message "404 Not Found"; "<nil>" when the
// answer gave no reason.
std::string reasonOf(const morv::Response& response) {
  std::string text = response.StatusMessage.value_or("");
  const std::string code = std::to_string(response.StatusCode.value_or(0));
  if (text.compare(0, code.size(), code) == 0 && (text.size() == code.size() || text[code.size()] == ' ')) {
    text.erase(0, code.size() + 1);
  }
  return text.empty() ? "<nil>" : text;
}

// The error map of an error answer: the body's Error element when the body
// is XML, else the decoded JSON body. A body that is not a JSON object (a
// proxy's HTML page, "404 page not found") leaves the map empty and
// `decoded` false; an empty one is an empty map.
struct ErrorBody {
  json::Value map;
  bool decoded = true;
};

base::Result<ErrorBody> readErrorBody(morv::Response& response) {
  ErrorBody out;
  json::Value error_value;
  if (header(response, "content-type") == std::optional<std::string>("text/xml;charset=utf-8")) {
    morv::StringRead read = morv::ReadAsString(*response.Body);
    if (read.error) return read.error;
    std::optional<json::Value> parsed = morv::ParseXml(read.text);
    if (parsed && parsed->is_object()) {
      if (const json::Value* e = parsed->find("Error")) error_value = *e;
    }
  } else {
    // Read first, decode apart: a failed read is the call's error, a failed
    // decode is not.
    ASSIGN_OR_RETURN(std::string bytes, morv::ReadAsBytes(*response.Body));
    morv::JSONRead read = morv::DecodeJSON(bytes);
    // The decoder takes the first value and ignores the rest, so a text that
    // begins with a number or a literal decodes: only an object is an answer.
    out.decoded = !read.error && (read.value.is_object() || read.value.is_null());
    if (out.decoded) error_value = std::move(read.value);
  }
  out.map = morv::ToMap(error_value).value_or(json::Value::MakeObject());
  if (!out.map.is_object()) out.map = json::Value::MakeObject();
  return out;
}

// The error record of an error answer of `status` (400 to 599, or what a
// success answer's body reports), from its error map.
base::Error errorFromMap(const Client& client, int64_t status, const TextMap& headers, const json::Value& map,
                         std::string request_id, const std::string& message) {
  ErrorFields f;
  f.StatusCode = status;
  f.RequestId = std::move(request_id);
  f.Code = pick(map, "Code", "code");
  f.Detail = pick(map, "Detail", "detail");
  f.Description = pick(map, "Description", "description");
  f.Message = "code: " + std::to_string(status) + ", " + message + " request id: " + *f.RequestId;
  f.Data = map;

  if (f.Code->find("Throttling") != std::string::npos) {
    f.RetryAfter = GetThrottlingTimeLeft(headers);
    return std::make_shared<ThrottlingError>(std::move(f));
  }
  if (status < 500) {
    f.AccessDeniedDetail = client.GetAccessDeniedDetail(map);
    return std::make_shared<ClientError>(std::move(f));
  }
  return std::make_shared<ServerError>(std::move(f));
}

base::Error errorAnswer(Client& client, morv::Response& response) {
  ASSIGN_OR_RETURN(ErrorBody body, readErrorBody(response));
  const json::Value& map = body.map;
  // What an undecoded body says stays out of the record: it may be a page
  // of any size, from anyone on the way.
  std::string request_id =
      body.decoded ? pick(map, "RequestId", "requestId") : header(response, "x-zmx-request-id").value_or("<nil>");
  const std::string message = body.decoded ? pick(map, "Message", "message") : reasonOf(response);
  return errorFromMap(client, response.StatusCode.value_or(0), response.Headers, map, std::move(request_id), message);
}

// No redirect is followed: the answer is reported with where it pointed.
base::Error redirectAnswer(morv::Response& response) {
  const int64_t status = response.StatusCode.value_or(0);
  ErrorFields f;
  f.StatusCode = status;
  f.Message = "code: " + std::to_string(status) + ", redirect to " + header(response, "location").value_or("<nil>") +
              " not followed request id: " + header(response, "x-zmx-request-id").value_or("<nil>");
  return std::make_shared<ClientError>(std::move(f));
}

// What a decoded body was, when it was not one JSON object with nothing but
// blanks after it; "" when it was.
std::string notOneObject(const json::Value& body, std::string_view rest) {
  const bool trailing = rest.find_first_not_of(" \t\r\n") != std::string_view::npos;
  if (body.is_object() && !trailing) return "";
  std::string kind = body.is_object()   ? "an object"
                     : body.is_array()  ? "an array"
                     : body.is_string() ? "a string"
                     : body.is_number() ? "a number"
                     : body.is_bool()   ? "a bool"
                                        : "null";
  return trailing ? kind + " followed by other text" : kind;
}

// A success answer in the form the body type asks for. The legacy roads
// read no body for a type they do not name; the others read it as text.
base::Result<CallResult> successAnswer(morv::Response& response, const std::string& body_type, bool legacy) {
  CallResult result;
  if (body_type == "binary") {
    result.map = answerMap(json::Value(), response);
    result.stream = response.Body;
    return result;
  }
  if (body_type == "byte") {
    ASSIGN_OR_RETURN(std::string bytes, morv::ReadAsBytes(*response.Body));
    // The conversion writes a byte body as its base64 text.
    result.map = answerMap(json::Value(text::Base64Encode(bytes)), response);
    return result;
  }
  if (body_type == "json" || body_type == "array") {
    ASSIGN_OR_RETURN(std::string bytes, morv::ReadAsBytes(*response.Body, announcedSize(response)));
    json::Value body;
    const bool empty = bytes.empty();
    if (!empty) {
      ASSIGN_OR_RETURN(json::FirstValue first, json::ParseFirst(bytes));
      body = std::move(first.value);
      if (body_type == "json") result.not_one_object = notOneObject(body, std::string_view(bytes).substr(first.end));
    }
    // The tree holds all of the answer now: the text goes before the next
    // step, and the tree is moved on, never copied.
    std::string().swap(bytes);
    if (body_type == "json") {
      // A list stays a list: the caller prints the whole answer. An empty
      // answer is an empty map, while a JSON null is no map at all, so that
      // a caller can tell "{}" from "null".
      if (body.is_null()) {
        if (empty) body = json::Value::MakeObject();
      } else if (!body.is_array()) {
        body = morv::ToMap(std::move(body)).value_or(json::Value::MakeObject());
      }
    }
    result.map = answerMap(std::move(body), response);
    return result;
  }
  if (legacy && body_type != "string") {
    result.map = json::Value::MakeObject();
    result.map.set("headers", headersJson(response.Headers));
    result.map.set("statusCode", json::Value(static_cast<long long>(response.StatusCode.value_or(0))));
    return result;
  }
  morv::StringRead read = morv::ReadAsString(*response.Body);
  if (read.error) return read.error;
  result.map = answerMap(json::Value(std::move(read.text)), response);
  return result;
}

enum class Legacy { kRpc, kRoa, kRoaForm };

// Closes a body on every way out unless it was handed on.
struct BodyCloser {
  std::shared_ptr<io::ReadCloser> body;
  ~BodyCloser() {
    if (body) (void)body->Close();  // the answer is complete; a close error changes nothing
  }
};

base::Result<CallResult> legacyAnswer(Client& client, morv::Response& response, const std::string& body_type,
                                      Legacy kind) {
  const int status = response.StatusCode.value_or(0);
  if (!response.Body) response.Body = std::make_shared<io::StringReader>("");
  const bool hands_on =
      body_type == "binary" && !(status >= 300 && status < 600) && !(status == 204 && kind != Legacy::kRpc);
  BodyCloser closer{hands_on ? nullptr : response.Body};
  if (status == 204 && kind != Legacy::kRpc) {
    CallResult result;
    result.map = json::Value::MakeObject();
    result.map.set("headers", headersJson(response.Headers));
    return result;
  }
  if (status >= 400 && status < 600) {
    // Legacy error bodies are JSON whatever their type says; one that is
    // not is the answer's error.
    ASSIGN_OR_RETURN(std::string bytes, morv::ReadAsBytes(*response.Body));
    morv::JSONRead read = morv::DecodeJSON(bytes);
    if (read.error) return read.error;
    json::Value map = morv::ToMap(std::move(read.value)).value_or(json::Value::MakeObject());
    if (!map.is_object()) map = json::Value::MakeObject();
    std::string request_id = pick(map, "RequestId", "requestId");
    if (kind == Legacy::kRoa && request_id.empty()) request_id = textOf(map.find("requestid"));
    return errorFromMap(client, status, response.Headers, map, std::move(request_id), pick(map, "Message", "message"));
  }
  if (status >= 300 && status < 400) return redirectAnswer(response);
  return successAnswer(response, body_type, true);
}

}  // namespace

std::optional<int64_t> GetThrottlingTimeLeft(const TextMap& headers) {
  auto it = headers.find("x-zmx-retry-after");
  if (it == headers.end() || !it->second || it->second->empty()) return std::nullopt;
  const std::string& s = *it->second;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

json::Value Client::GetAccessDeniedDetail(const json::Value& error_map) const {
  const json::Value* v = error_map.is_object() ? error_map.find("AccessDeniedDetail") : nullptr;
  if (v == nullptr || v->is_null()) v = error_map.is_object() ? error_map.find("accessDeniedDetail") : nullptr;
  if (v == nullptr || v->is_null()) return json::Value();
  return morv::ToMap(*v).value_or(json::Value::MakeObject());
}

base::Error Client::FailureInBody(const json::Value& answer_map) const {
  const json::Value* body = answer_map.is_object() ? answer_map.find("body") : nullptr;
  if (body == nullptr || !body->is_object()) return nullptr;
  const json::Value* success = body->find("Success");
  if (success == nullptr || !success->is_bool() || success->as_bool()) return nullptr;
  int64_t status = 0;
  if (const json::Value* s = answer_map.find("statusCode"); s && s->is_integer()) status = s->as_int64().value_or(0);
  // The status the body reports, when it is one an HTTP answer could have;
  // read as the records read it, so "400" counts as 400.
  if (const json::Value* s = body->find("HttpStatusCode"); s && (s->is_integer() || s->is_string())) {
    int64_t v = 0;
    const std::string& t = s->text();
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec == std::errc() && end == t.data() + t.size() && v >= 100 && v <= 599) status = v;
  }
  TextMap headers;
  if (const json::Value* h = answer_map.find("headers"); h && h->is_object()) {
    for (const auto& [k, v] : h->members()) {
      if (v.is_string()) headers[k] = v.text();
    }
  }
  const json::Value* message = body->find("Message");
  std::string text = message && message->is_string() && !message->text().empty()
                         ? message->text()
                         : std::string("the service reported failure without a message");
  return errorFromMap(*this, status, headers, *body, pick(*body, "RequestId", "requestId"), text);
}

base::Result<CallResult> Client::doRequest_opResponse(morv::Response& response, const models::Params& params) {
  const base::ReadingInput reading("the answer to " + params.Action.value_or("the request"));
  const int status = response.StatusCode.value_or(0);
  if (!response.Body) response.Body = std::make_shared<io::StringReader>("");
  const std::string body_type = params.BodyType.value_or("");
  // Every body but a binary one is read whole here; closing it either way
  // hands the connection back.
  BodyCloser closer{body_type == "binary" && !(status >= 300 && status < 600) ? nullptr : response.Body};
  if (status >= 400 && status < 600) return errorAnswer(*this, response);
  if (status >= 300 && status < 400) return redirectAnswer(response);

  return successAnswer(response, body_type, false);
}

base::Result<CallResult> Client::doRPCRequest_opResponse(morv::Response& response, const Text& body_type) {
  return legacyAnswer(*this, response, body_type.value_or(""), Legacy::kRpc);
}

base::Result<CallResult> Client::doROARequest_opResponse(morv::Response& response, const Text& body_type) {
  return legacyAnswer(*this, response, body_type.value_or(""), Legacy::kRoa);
}

base::Result<CallResult> Client::doROARequestWithForm_opResponse(morv::Response& response, const Text& body_type) {
  return legacyAnswer(*this, response, body_type.value_or(""), Legacy::kRoaForm);
}

}  // namespace morvane::client
