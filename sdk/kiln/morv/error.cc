#include "sdk/kiln/morv/error.h"

namespace morv {

std::string SDKError::Error() const {
  return errMsg.GetOrMake([this] {
    std::optional<int64_t> status;
    if (StatusCode) status = *StatusCode;
    return kiln::SDKErrorText(status, Code, Message_, Data);
  });
}

std::string SDKError::ShownText() const {
  std::optional<int64_t> status;
  if (StatusCode) status = *StatusCode;
  std::string text = Error();
  if (text != kiln::SDKErrorText(status, Code, Message_, Data)) return text;  // a text of its own (SetErrMsg)
  return kiln::SDKErrorShownText(status, Code, Message_, Data);
}

namespace {

// Every entry handed over below is of the right kind, so building cannot
// fail; should it ever, the fault is returned rather than hidden.
base::Error Build(const json::Value& map, bool data_is_nothing) {
  auto made = kiln::NewSDKError(map);
  if (!made.ok()) return made.error();
  // An absent data is handed over as a typed "nothing", whose JSON text is
  // null: the record says so instead of showing no data at all.
  if (data_is_nothing) (*made)->Data = "null";
  return *made;
}

json::Value mapOrEmpty(const json::Value& v) { return v.is_object() ? v : json::Value::MakeObject(); }

}  // namespace

base::Error KilnSDKError(const base::Error& err) {
  if (!err) return nullptr;

  if (auto* e = dynamic_cast<const SDKError*>(err.get())) {
    json::Value map = json::Object({
        {"code", e->Code.value_or("")},
        {"statusCode", e->StatusCode.value_or(0)},
        {"message", e->Message_.value_or("")},
        {"data", e->Data ? json::Value(*e->Data) : json::Value()},
        {"description", e->Description.value_or("")},
        {"detail", e->Detail.value_or("")},
        {"accessDeniedDetail", mapOrEmpty(e->AccessDeniedDetail)},
    });
    return Build(map, !e->Data);
  }

  if (auto* e = dynamic_cast<const ResponseError*>(err.get())) {
    json::Value data = e->GetData();
    json::Value map = json::Object({
        {"code", e->GetCode().value_or("")},
        {"statusCode", e->GetStatusCode().value_or(0)},
        {"message", e->Error()},
        {"description", e->GetDescription().value_or("")},
        {"data", data},
        {"accessDeniedDetail", mapOrEmpty(e->GetAccessDeniedDetail())},
    });
    return Build(map, data.is_null());
  }

  if (auto* e = dynamic_cast<const BaseError*>(err.get())) {
    return Build(json::Object({
                     {"code", e->GetCode().value_or("")},
                     {"message", e->Error()},
                 }),
                 false);
  }

  return err;
}

}  // namespace morv
