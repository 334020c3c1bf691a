// Records of the model tests: one of every field kind, and an answer shape.
#pragma once

#include "platform/record/record.h"

// clang-format off
#define MODELT_RECORDS(R) \
  R(Inner, MODELT_Inner)  \
  R(Body, MODELT_Body)    \
  R(Texts, MODELT_Texts)  \
  R(Answer, MODELT_Answer)

#define MODELT_Inner(F) F(Code, Text, Key("code")) F(Count, Int64, Key("count"))
// Flag gives no key and Plain is marked NoJsonName, yet the tests expect both under their member
// names, "Flag" and "Plain". Data is a stream and is expected to be left out of the map form.
#define MODELT_Body(F)                                                                           \
  F(Name, Text, Key("name")) F(Size, Int32, Key("size")) F(Flag, Bool)                           \
  F(Tags, List<std::string>, Key("tags")) F(Child, Rec<Inner>, Key("child"))                    \
  F(Children, RecList<Inner>, Key("children")) F(Labels, TextMap, Key("labels"))                \
  F(Extra, Any, Key("extra")) F(Data, Stream, Key("data")) F(Plain, Text, NoJsonName())
#define MODELT_Texts(F) F(A, Text, Key("a")) F(B, Text, Key("b"))
// No field gives a key, so the JSON names are the member names, as in "RequestId".
#define MODELT_Answer(F)                                                                   \
  F(RequestId, Text) F(TotalCount, Int32) F(Ok, Bool) F(Items, RecList<Inner>) F(Raw, Any)
// clang-format on

namespace modelt {
// The forward pass runs over the whole list first, so a record may refer to another one wherever
// it stands.
MODELT_RECORDS(VOK_RECORD_FORWARD)
MODELT_RECORDS(VOK_RECORD_DECLARE)
}  // namespace modelt
