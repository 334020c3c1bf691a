#include "sdk/vessalink/credentials/providers/provider.h"

namespace vessalink::credentials::providers {

namespace {

class NoAnswerError : public base::ErrorBase {
 public:
  std::string Message() const override { return "the provider answered without credentials"; }
};

}  // namespace

base::Error NoCredentialsAnswer() { return std::make_shared<NoAnswerError>(); }

bool IsNoCredentialsAnswer(const base::Error& err) {
  return err && dynamic_cast<const NoAnswerError*>(err.get()) != nullptr;
}

}  // namespace vessalink::credentials::providers
