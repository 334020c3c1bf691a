/*
 * Checks how error handles are built, compared, walked and passed up, and how a Result holds
 * either a value or an error. An empty Error is success throughout, while a set one shares a node
 * whose Unwrap lists inner errors. Small helpers build such trees; Chain flattens them depth
 * first, and As and Is are expected to search in that same order, by type and by identity. The
 * later tests cover Result and the macros that leave a function at the first error, counting
 * evaluations to show that nothing runs twice or after a failure.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/error.h"

namespace {

using base::Error;
using base::Result;

// An error that knows something (a code), as the capability errors of the
// layers above do; it may wrap inner errors like any other.
class CodedError : public base::ErrorBase {
 public:
  // With no inner errors given the node is a leaf, as in Coded(7).
  explicit CodedError(int code, std::vector<Error> inner = {}) : code_(code), inner_(std::move(inner)) {}
  std::string Message() const override { return "code " + std::to_string(code_); }
  // Copies the vector but not the nodes: the handles still share them, so identity comparisons
  // hold after unwrapping.
  std::vector<Error> Unwrap() const override { return inner_; }
  int code() const { return code_; }

 private:
  int code_;
  std::vector<Error> inner_;
};

// A refinement of CodedError, so that As<CodedError> must find derived nodes too.
class LoudCodedError : public CodedError {
 public:
  using CodedError::CodedError;
};

// Returns the concrete type as a plain Error, so a test has to go through As to reach code()
// again.
Error Coded(int code, std::vector<Error> inner = {}) { return std::make_shared<CodedError>(code, std::move(inner)); }
Error Loud(int code) { return std::make_shared<LoudCodedError>(code); }
// The message is exactly msg. The inner texts are not added to it, unlike Wrap, which appends ": "
// and the inner message.
Error Join(std::string msg, std::vector<Error> inner) {
  return std::make_shared<base::SimpleError>(std::move(msg), std::move(inner));
}

// Turns a chain into texts that a table can compare. An empty handle would appear as "", since Msg
// gives that for success, so a link that should have been skipped shows up as an extra entry.
std::vector<std::string> Messages(const std::vector<Error>& chain) {
  std::vector<std::string> out;
  for (const auto& e : chain) out.push_back(base::Msg(e));
  return out;
}

TEST(BaseError, EmptyHandleIsSuccessAndEqualityIsIdentity) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_TRUE(none == nullptr);
  EXPECT_EQ(none.get(), nullptr);
  EXPECT_EQ(base::Msg(none), "");
  EXPECT_FALSE(Error(nullptr));

  // Three handles but two nodes: copy shares the node of a, while twin has the same text on a node
  // of its own.
  Error a = base::New("same text");
  Error twin = base::New("same text");
  Error copy = a;
  EXPECT_TRUE(a);
  EXPECT_FALSE(a == nullptr);
  EXPECT_TRUE(copy == a);
  EXPECT_FALSE(twin == a) << "two errors with one text are still two errors";
  EXPECT_FALSE(none == a);
}

TEST(BaseError, MessagesOfTheConstructors) {
  struct Case {
    const char* name;
    Error err;
    std::string want;
  } cases[] = {
      {"New", base::New("disk full"), "disk full"},
      {"New of nothing", base::New(""), ""},
      {"Errorf", base::Errorf("{} of {} at {:#x}", 3, "seven", 255), "3 of seven at 0xff"},
      {"Errorf keeps braces of its arguments", base::Errorf("bad {}", "{x}"), "bad {x}"},
      {"Wrap", base::Wrap(base::New("no such file"), "open config"), "open config: no such file"},
      {"Wrap twice", base::Wrap(base::Wrap(base::New("eof"), "read"), "load"), "load: read: eof"},
      {"Wrap of success is the context alone", base::Wrap(nullptr, "context"), "context"},
      {"WrapMsg replaces the text", base::WrapMsg(base::New("eof"), "the answer was cut"), "the answer was cut"},
      {"a joined error says what it chose", Join("two failures", {base::New("a"), base::New("b")}), "two failures"},
  };
  for (const auto& c : cases) {
    // Stops before the Message() call below, which would dereference an empty handle. The "New of
    // nothing" row shows that an empty text still makes a set error.
    ASSERT_TRUE(c.err) << c.name;
    EXPECT_EQ(base::Msg(c.err), c.want) << c.name;
    EXPECT_EQ(c.err->Message(), c.want) << c.name;
  }
}

TEST(BaseError, ChainIsTheErrorThenEachInnerDepthFirst) {
  Error leaf = base::New("leaf");
  struct Case {
    const char* name;
    Error err;
    std::vector<std::string> want;
  } cases[] = {
      {"success has no chain", nullptr, {}},
      {"a leaf is its own chain", leaf, {"leaf"}},
      {"wrapped in turn", base::Wrap(base::Wrap(leaf, "mid"), "top"), {"top: mid: leaf", "mid: leaf", "leaf"}},
      {"WrapMsg keeps the inner error", base::WrapMsg(leaf, "other words"), {"other words", "leaf"}},
      {"wrapping success adds no empty link", base::Wrap(nullptr, "ctx"), {"ctx"}},
      {"several inner errors in order, each to its depth",
       Join("all", {base::Wrap(base::New("a1"), "a"), Join("b", {base::New("b1"), base::New("b2")}), base::New("c")}),
       {"all", "a: a1", "a1", "b", "b1", "b2", "c"}},
      {"empty inner errors are skipped", Join("j", {nullptr, base::New("x"), nullptr}), {"j", "x"}},
      {"capability errors are links like any other",
       base::Wrap(Coded(1, {base::New("cause")}), "ctx"),
       {"ctx: code 1", "code 1", "cause"}},
  };
  // In the row with several inner errors, "a: a1" is followed by its own inner "a1" before the
  // walk moves to "b", and "b" gives "b1" and "b2" before "c" is reached.
  for (const auto& c : cases) EXPECT_EQ(Messages(base::Chain(c.err)), c.want) << c.name;
}

TEST(BaseError, ChainHoldsTheNodesThemselves) {
  Error a = base::New("a"), b = base::New("b");
  Error top = Join("top", {a, base::Wrap(b, "w")});
  auto chain = base::Chain(top);
  // The nodes are top, a, the wrapper "w: b" and b. The wrapper is made in place and has no handle
  // to compare with, so index 2 goes unchecked. A shorter chain must stop the test here, before
  // the indexing.
  ASSERT_EQ(chain.size(), 4u);
  EXPECT_TRUE(chain[0] == top);
  EXPECT_TRUE(chain[1] == a);
  EXPECT_TRUE(chain[3] == b);
}

TEST(BaseError, AsFindsTheFirstOfAKindInChainOrder) {
  struct Case {
    const char* name;
    Error err;
    int want;  // the code of the CodedError found; 0: none
  } cases[] = {
      {"success", nullptr, 0},
      {"no such kind", base::Wrap(base::New("plain"), "ctx"), 0},
      {"the error itself", Coded(7), 7},
      {"under wrappers", base::Wrap(base::WrapMsg(Coded(7), "m"), "ctx"), 7},
      {"the outer of two nested", Coded(5, {Coded(6)}), 5},
      {"depth first: a deep one in the first branch beats a later sibling",
       Join("j", {base::New("x"), base::Wrap(Coded(3), "w"), Coded(9)}), 3},
      {"past an empty inner error", Join("j", {nullptr, Coded(4)}), 4},
      {"a derived kind counts", base::Wrap(Loud(8), "ctx"), 8},
  };
  for (const auto& c : cases) {
    // As gives a raw pointer that owns nothing; c.err keeps the node alive. In the depth-first row
    // the chain is j, x, "w: code 3", code 3, code 9, so 3 is found before 9.
    const CodedError* found = base::As<CodedError>(c.err);
    // 0 can stand for "none found" because no row uses it as a real code.
    EXPECT_EQ(found ? found->code() : 0, c.want) << c.name;
  }

  // The derived kind alone is looked for, skipping a base-only node first in order.
  Error mixed = Join("j", {Coded(1), Loud(2)});
  const LoudCodedError* loud = base::As<LoudCodedError>(mixed);
  ASSERT_NE(loud, nullptr);
  EXPECT_EQ(loud->code(), 2);

  // The very node, not a copy.
  Error inner = Coded(11);
  // The wrapper is a temporary that dies at the end of this statement, but inner still owns the
  // node, so the pointers can be compared.
  EXPECT_EQ(base::As<CodedError>(base::Wrap(inner, "ctx")), inner.get());
}

TEST(BaseError, IsLooksForTheSameNode) {
  Error target = base::New("target");
  Error twin = base::New("target");
  // Flattened, this is j, a, b, b1, "w: target", target: the node sought comes last, two branches
  // and a wrapper down.
  Error deep = Join("j", {base::New("a"), Join("b", {base::New("b1"), base::Wrap(target, "w")})});
  struct Case {
    const char* name;
    Error err;
    Error target;
    bool want;
  } cases[] = {
      {"itself", target, target, true},
      {"wrapped", base::Wrap(target, "ctx"), target, true},
      {"deep in a later branch", deep, target, true},
      {"an equal text is not the same error", base::Wrap(twin, "ctx"), target, false},
      {"the inner does not hold its wrapper", target, base::Wrap(target, "ctx"), false},
      {"success holds nothing", nullptr, target, false},
      {"success is in no chain", deep, nullptr, false},
      {"nor in its own", nullptr, nullptr, false},
  };
  // An empty target matches nothing, even when the error is empty too, because the chain of
  // success has no links to compare.
  for (const auto& c : cases) EXPECT_EQ(base::Is(c.err, c.target), c.want) << c.name;
}

TEST(BaseResult, ValueOrError) {
  Result<int> five = 5;
  EXPECT_TRUE(five.ok());
  EXPECT_TRUE(static_cast<bool>(five));
  // A successful result gives an empty error, so error() can be tested without asking ok() first.
  EXPECT_FALSE(five.error());
  EXPECT_EQ(five.value(), 5);
  EXPECT_EQ(*five, 5);
  EXPECT_EQ(five.value_or(9), 5);

  Error boom = base::New("boom");
  Result<int> failed = boom;
  EXPECT_FALSE(failed.ok());
  EXPECT_FALSE(static_cast<bool>(failed));
  // The result keeps the node it was given, not a new error with the same text.
  EXPECT_TRUE(failed.error() == boom);
  EXPECT_EQ(failed.value_or(9), 9);

  Result<std::string> text = "converted";  // from a type the value converts from
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->size(), 9u);
  // operator-> reaches the stored string itself, so the append is seen by the next read.
  text->append("!");
  EXPECT_EQ(*text, "converted!");

  Result<std::unique_ptr<int>> owned = std::make_unique<int>(3);
  // A unique_ptr cannot be copied, so the value has to be taken from an rvalue result, which lets
  // it be moved out.
  std::unique_ptr<int> taken = std::move(owned).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 3);
}

// A result made from no error (a function that returned nullptr where it
// meant to return a value) holds neither: it is an internal error, never a
// success, so no caller reads a value that is not there.
TEST(BaseResult, MadeFromNoErrorIsAnInternalError) {
  for (Error none : {Error(), Error(nullptr)}) {
    Result<int> made = none;
    EXPECT_FALSE(made.ok());
    // Must hold before the message is read through the handle below.
    ASSERT_TRUE(made.error());
    EXPECT_EQ(made.error()->Message(), "internal error: a result was made from no error");
    EXPECT_EQ(made.value_or(7), 7);
  }
  // And it passes up as an error, as any other does.
  auto returns = []() -> Result<std::string> { return Error(); };
  // The return type is spelled out because `return nullptr` alone would deduce std::nullptr_t,
  // which cannot carry the error the macro returns.
  auto caller = [&]() -> Error {
    ASSIGN_OR_RETURN(std::string got, returns());
    (void)got;
    return nullptr;
  };
  Error e = caller();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Message(), "internal error: a result was made from no error");
}

TEST(BaseResultDeathTest, ReadingTheValueOfAFailedResultAborts) {
#ifdef NDEBUG
  GTEST_SKIP() << "release builds do not check";
#else
  // This style starts the test binary afresh for the child process instead of only forking, which
  // is more reliable when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::function<void(Result<std::string>&)> read;
  } cases[] = {
      {"value()", [](Result<std::string>& r) { (void)r.value().size(); }},
      {"const value()", [](Result<std::string>& r) { (void)std::as_const(r).value().size(); }},
      {"moved value()", [](Result<std::string>& r) { std::string s = std::move(r).value(); }},
      {"operator*", [](Result<std::string>& r) { (void)(*r).size(); }},
      {"operator->", [](Result<std::string>& r) { (void)r->size(); }},
  };
  for (const auto& c : cases) {
    Result<std::string> failed = base::Wrap(base::New("disk full"), "save");
    // Each read runs in a child process, so one abort does not end the loop. The pattern is
    // searched for in the child's stderr and includes the whole wrapped message, "save: disk
    // full".
    EXPECT_DEATH(c.read(failed), "value of a failed result read: save: disk full") << c.name;
  }
#endif
}

// Each step runs once, in order, until one fails.
Error RunSteps(const std::vector<Error>& steps, int& ran) {
  for (const auto& step : steps) {
    // The inner parentheses keep the comma expression a single macro argument. It counts and then
    // yields step, so a macro that evaluated its argument twice would make ran too high.
    RETURN_IF_ERROR((++ran, step));
  }
  return nullptr;
}

TEST(BaseMacros, ReturnIfErrorStopsAtTheFirstError) {
  Error second = base::New("second");
  struct Case {
    const char* name;
    std::vector<Error> steps;
    int want_ran;
    Error want;
  } cases[] = {
      {"no steps", {}, 0, nullptr},
      {"all pass", {nullptr, nullptr, nullptr}, 3, nullptr},
      {"stops at the failing one", {nullptr, second, base::New("third")}, 2, second},
  };
  for (const auto& c : cases) {
    int ran = 0;
    Error got = RunSteps(c.steps, ran);
    EXPECT_EQ(ran, c.want_ran) << c.name;
    // Compares identity, so the very error that failed must come back; in the passing rows both
    // sides are empty.
    EXPECT_TRUE(got == c.want) << c.name << ": " << base::Msg(got);
  }
}

// Two bindings in one function (the temporaries must not clash), each
// expression evaluated once, the second not at all after the first fails.
Result<int> Sum(const std::function<Result<int>()>& a, const std::function<Result<int>()>& b) {
  ASSIGN_OR_RETURN(int x, a());
  // The bound variable may be const. If b() fails, x is dropped and the error becomes the
  // Result<int> that Sum returns.
  ASSIGN_OR_RETURN(const int y, b());
  return x + y;
}

TEST(BaseMacros, AssignOrReturnBindsOrReturnsTheError) {
  Error first = base::New("first"), second = base::New("second");
  struct Case {
    const char* name;
    Result<int> a, b;
    int want_calls_b;
    Result<int> want;
  } cases[] = {
      {"both values", 2, 40, 1, 42},
      {"the first fails", first, 40, 0, first},
      {"the second fails", 2, second, 1, second},
  };
  for (const auto& c : cases) {
    int calls_a = 0, calls_b = 0;
    // Each lambda counts its call and returns a copy of the row's result, leaving the row intact
    // for the comparison below. When a fails, b must stay at 0 calls.
    Result<int> got = Sum([&] { return ++calls_a, c.a; }, [&] { return ++calls_b, c.b; });
    EXPECT_EQ(calls_a, 1) << c.name;
    EXPECT_EQ(calls_b, c.want_calls_b) << c.name;
    // Both results must be of the same kind before either branch reads them: `*c.want` is valid
    // only when want holds a value.
    ASSERT_EQ(got.ok(), c.want.ok()) << c.name;
    if (got.ok()) {
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      EXPECT_TRUE(got.error() == c.want.error()) << c.name;
    }
  }
}

Result<std::unique_ptr<int>> Owned(Error err) {
  // A set error becomes a failed result; an empty one falls through to the value 7.
  if (err) return err;
  return std::make_unique<int>(7);
}

// Binding a move-only value, in a function that returns a plain Error.
Error Take(Error err, int& out) {
  ASSIGN_OR_RETURN(auto p, Owned(err));
  // Reached only when the binding succeeded, so a failing call leaves out as it was.
  out = *p;
  return nullptr;
}

TEST(BaseMacros, AssignOrReturnMovesTheValueOut) {
  int out = 0;
  EXPECT_FALSE(Take(nullptr, out));
  EXPECT_EQ(out, 7);

  Error gone = base::New("gone");
  // Cleared so that the 7 left by the first call cannot hide a write made by the failing one.
  out = 0;
  EXPECT_TRUE(Take(gone, out) == gone);
  EXPECT_EQ(out, 0);
}

}  // namespace
