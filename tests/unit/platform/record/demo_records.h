// A small record set for the toolkit's tests: every member kind, a masked
// field, special wire keys, tags, a field named like its record type, an
// empty record and a record holding a list of its own type.
#pragma once

#include "platform/record/record.h"

// clang-format off
#define DEMO_RECORDS(R)                 \
  R(Empty, DEMO_Empty)                  \
  R(Label, DEMO_Label)                  \
  R(ImageConfig, DEMO_ImageConfig)      \
  R(Pod, DEMO_Pod)                      \
  R(Tagged, DEMO_Tagged)                \
  R(Shrink, DEMO_Shrink)

#define DEMO_Empty(F)
#define DEMO_Label(F) F(Key, Text) F(Value, Text)
#define DEMO_ImageConfig(F) F(Password, Text, Masked()) F(RegistryUrl, Text)
#define DEMO_Pod(F)                                  \
  F(Name, Text, Key("name"))                         \
  F(Flag, Bool)                                      \
  F(I8, Int8)                                        \
  F(I16, Int16)                                      \
  F(I32, Int32)                                      \
  F(I64, Int64)                                      \
  F(U8, Uint8)                                       \
  F(U16, Uint16)                                     \
  F(U32, Uint32)                                     \
  F(U64, Uint64)                                     \
  F(F32, Float32)                                    \
  F(F64, Float64)                                    \
  F(Ports, List<int32_t>)                            \
  F(Names, List<std::string>)                        \
  F(ImageConfig, Rec<ImageConfig>)                   \
  F(Labels, RecList<Label>)                          \
  F(HistoryPods, RecList<Pod>)                       \
  F(Tags, TextMap)                                   \
  F(Extra, AnyMap)                                   \
  F(Settings, AnyMapMap)                             \
  F(Data, Any)                                       \
  F(Body, Stream)                                    \
  F(RequestId, Text, Key("requestId"))
#define DEMO_Tagged(F)                                                    \
  F(RegionId, Text, Key("regionId"), Require(), Pattern("[a-z-]+"),       \
    MaxLength("20"), MinLength("1"))                                      \
  F(Size, Int32, Maximum("10"), Minimum("0.5"))                           \
  F(Items, List<std::string>, MaxItems("ten"), MinItems("1"))             \
  F(Plain, Text, NoJsonName(), Require())
// A request's shrink twin: same keys, lists carried as texts.
#define DEMO_Shrink(F) \
  F(Name, Text, Key("name")) F(PortsShrink, Text, Key("Ports")) F(I32, Int32) F(Body, Stream)
// clang-format on

namespace demo {
DEMO_RECORDS(VOK_RECORD_FORWARD)
DEMO_RECORDS(VOK_RECORD_DECLARE)
}  // namespace demo
