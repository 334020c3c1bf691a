#include "sdk/kiln/morv/decode.h"

namespace morv {

std::map<record::Scalar, FuzzyDecoder> NewBetterFuzzyExtension() {
  using record::Scalar;
  constexpr std::string_view kInteger = "nullableFuzzyIntegerDecoder";
  std::map<Scalar, FuzzyDecoder> m;
  m[Scalar::Text] = {"nullableFuzzyStringDecoder", Scalar::Text};
  m[Scalar::Bool] = {"fuzzyBoolDecoder", Scalar::Bool};
  m[Scalar::Float32] = {"nullableFuzzyFloat32Decoder", Scalar::Float32};
  m[Scalar::Float64] = {"nullableFuzzyFloat64Decoder", Scalar::Float64};
  for (Scalar s : {Scalar::Int, Scalar::Uint, Scalar::Int8, Scalar::Uint8, Scalar::Int16, Scalar::Uint16, Scalar::Int32,
                   Scalar::Uint32, Scalar::Int64, Scalar::Uint64}) {
    m[s] = {kInteger, s};
  }
  return m;
}

}  // namespace morv
