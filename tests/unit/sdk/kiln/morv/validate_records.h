// Records of the validation tests, one constraint shape each.
#pragma once

#include "platform/record/record.h"

// clang-format off
#define VALT_RECORDS(R)                                                         \
  R(Nested, VALT_Nested) R(Req, VALT_Req) R(NoName, VALT_NoName)                \
  R(Pat, VALT_Pat) R(MaxLen, VALT_MaxLen) R(MinLen, VALT_MinLen)                \
  R(MaxLen0, VALT_MaxLen0) R(Max, VALT_Max) R(Min, VALT_Min) R(F32, VALT_F32)   \
  R(Small, VALT_Small) R(Items, VALT_Items) R(ItemPat, VALT_ItemPat)            \
  R(BadItems, VALT_BadItems) R(BadMax, VALT_BadMax) R(BadLen, VALT_BadLen)      \
  R(BadPat, VALT_BadPat) R(TextMax, VALT_TextMax) R(Order, VALT_Order)          \
  R(InField, VALT_InField) R(Parent, VALT_Parent) R(Kids, VALT_Kids)            \
  R(ReqKinds, VALT_ReqKinds)

// Also used inside Parent, Kids and ReqKinds, where its required code can be missing one level
// down.
#define VALT_Nested(F) F(Code, Text, Key("code"), Require())
#define VALT_Req(F) F(RegionId, Text, Key("regionId"), Require())
#define VALT_NoName(F) F(Region, Text, NoJsonName(), Require())
#define VALT_Pat(F) F(S, Text, Pattern("a+"))
#define VALT_MaxLen(F) F(S, Text, MaxLength("4"))
#define VALT_MinLen(F) F(S, Text, MinLength("1"))
#define VALT_MaxLen0(F) F(S, Text, MaxLength("0"))
#define VALT_Max(F) F(N, Float64, Maximum("10"))
// A fractional bound on an integer field: -1 lies above it and -2 below.
#define VALT_Min(F) F(N, Int32, Minimum("-1.5"))
// 0.1 has no exact binary form, and the float nearest to it is slightly larger than the double, so
// the width used for comparing matters.
#define VALT_F32(F) F(N, Float32, Maximum("0.1"))
#define VALT_Small(F) F(N, Int8, Minimum("0"))
#define VALT_Items(F) F(L, List<std::string>, MaxItems("2"), MinItems("1"))
#define VALT_ItemPat(F) F(L, List<std::string>, Pattern("[a-z]+"), MaxLength("3"))
// This record and the three after it carry constraints that cannot be read: "ten" is no number,
// "4x" only starts as one, and "(a" leaves its group open.
#define VALT_BadItems(F) F(L, List<std::string>, MaxItems("ten"))
#define VALT_BadMax(F) F(N, Int32, Maximum("ten"))
#define VALT_BadLen(F) F(S, Text, MaxLength("4x"))
#define VALT_BadPat(F) F(S, Text, Pattern("(a"))
// A numeric bound on a text field, where the kind of the field and the constraint do not go
// together.
#define VALT_TextMax(F) F(S, Text, Maximum("10"))
// A two-letter A with B missing breaks both fields at once, which makes the order of checking
// visible.
#define VALT_Order(F) F(A, Text, MaxLength("1")) F(B, Text, Key("b"), Require())
// No text can be at least 3 and at most 1 long, so any value breaks a rule; "aaa" breaks the
// pattern and the maximum.
#define VALT_InField(F) F(S, Text, MinLength("3"), Pattern("b+"), MaxLength("1"))
// Child comes before After, so a fault inside the nested record and a missing After can occur
// together.
#define VALT_Parent(F) F(Child, Rec<Nested>, Key("child")) F(After, Text, Key("after"), Require())
// Two items without a code break both the list's own limit and the rule inside each item.
#define VALT_Kids(F) F(List, RecList<Nested>, Key("list"), MaxItems("1"))
#define VALT_ReqKinds(F)                                                                \
  F(M, TextMap, Key("m"), Require()) F(L, List<int32_t>, Key("l"), Require())          \
  F(A, Any, Key("a"), Require()) F(R, Rec<Nested>, Key("r"), Require())
// clang-format on

namespace valt {
VALT_RECORDS(VOK_RECORD_FORWARD)
VALT_RECORDS(VOK_RECORD_DECLARE)
}  // namespace valt
