#include "sdk/vessalink/credentials/providers/provider.h"

namespace vessalink::credentials::providers {

namespace {

class NoAnswerError : public base::ErrorBase {
 public:
  std::string Message() const override { return "the provider answered without credentials"; }
};

class SourceFaultError : public base::SimpleError {
 public:
  using base::SimpleError::SimpleError;
};

}  // namespace

base::Error NoCredentialsAnswer() { return std::make_shared<NoAnswerError>(); }

bool IsNoCredentialsAnswer(const base::Error& err) {
  return err && dynamic_cast<const NoAnswerError*>(err.get()) != nullptr;
}

base::Error SourceFault(std::string message, base::Error cause) {
  std::vector<base::Error> inner;
  if (cause) inner.push_back(std::move(cause));
  return std::make_shared<SourceFaultError>(std::move(message), std::move(inner));
}

base::Error FindSourceFault(const base::Error& err) {
  for (const auto& e : base::Chain(err)) {
    if (dynamic_cast<const SourceFaultError*>(e.get())) return e;
  }
  return nullptr;
}

}  // namespace vessalink::credentials::providers
