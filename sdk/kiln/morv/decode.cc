/*
 * Builds a fresh table of decoders keyed by scalar kind; the kind stored in an entry, not its
 * name, selects the conversion in Decode.
 */
#include "sdk/kiln/morv/decode.h"

namespace morv {

std::map<record::Scalar, FuzzyDecoder> NewBetterFuzzyExtension() {
  using record::Scalar;
  constexpr std::string_view kInteger = "nullableFuzzyIntegerDecoder";
  std::map<Scalar, FuzzyDecoder> m;
  m[Scalar::kText] = {"nullableFuzzyStringDecoder", Scalar::kText};
  m[Scalar::kBool] = {"fuzzyBoolDecoder", Scalar::kBool};
  m[Scalar::kFloat32] = {"nullableFuzzyFloat32Decoder", Scalar::kFloat32};
  m[Scalar::kFloat64] = {"nullableFuzzyFloat64Decoder", Scalar::kFloat64};
  // These ten entries carry the same name, so only the key and kind tell them apart.
  for (Scalar s : {Scalar::kInt, Scalar::kUint, Scalar::kInt8, Scalar::kUint8, Scalar::kInt16, Scalar::kUint16,
                   Scalar::kInt32, Scalar::kUint32, Scalar::kInt64, Scalar::kUint64}) {
    m[s] = {kInteger, s};
  }
  return m;
}

}  // namespace morv
