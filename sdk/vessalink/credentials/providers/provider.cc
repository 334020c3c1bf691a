/*
 * Gives two conditions an error type of their own, so that callers can recognise them by
 * dynamic_cast and not by text. One is a plain "no credentials" answer, the other a fault in a
 * configured source, which carries a hint. Both types stay private here, so other code makes and
 * tests them through these functions.
 */
#include "sdk/vessalink/credentials/providers/provider.h"

namespace vessalink::credentials::providers {

namespace {

class NoAnswerError : public base::ErrorBase {
 public:
  std::string Message() const override { return "the provider answered without credentials"; }
};

class SourceFaultError : public base::SimpleError {
 public:
  SourceFaultError(std::string message, std::vector<base::Error> inner, std::string hint)
      : base::SimpleError(std::move(message), std::move(inner)), Hint(std::move(hint)) {}
  std::string Hint;
};

}  // namespace

base::Error NoCredentialsAnswer() { return std::make_shared<NoAnswerError>(); }

bool IsNoCredentialsAnswer(const base::Error& err) {
  // Looks at the outermost error alone: once wrapped in another error, the answer no longer counts
  // as one.
  return err && dynamic_cast<const NoAnswerError*>(err.get()) != nullptr;
}

base::Error SourceFault(std::string message, base::Error cause, std::string hint) {
  std::vector<base::Error> inner;
  if (cause) inner.push_back(std::move(cause));
  return std::make_shared<SourceFaultError>(std::move(message), std::move(inner), std::move(hint));
}

base::Error NameSource(base::Error err, const std::string& source, std::string hint) {
  // The text is taken before `err` is moved into the fault. With source "f.ini" and text "denied",
  // the fault says "f.ini: denied" while the error returned still says "denied".
  const std::string text = base::Msg(err);
  base::Error fault = SourceFault(source + ": " + text, std::move(err), std::move(hint));
  return base::WrapMsg(std::move(fault), text);
}

base::Error FindSourceFault(const base::Error& err) {
  for (const auto& e : base::Chain(err)) {
    if (dynamic_cast<const SourceFaultError*>(e.get())) return e;
  }
  return nullptr;
}

std::string SourceFaultHint(const base::Error& fault) {
  auto* f = dynamic_cast<const SourceFaultError*>(fault.get());
  return f ? f->Hint : "";
}

}  // namespace vessalink::credentials::providers
