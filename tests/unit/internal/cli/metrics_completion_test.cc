// Tests of internal/cli/completion.cc, over internal/product/nbk/metric_catalogue.cc:
// the completion of `nbk instance metrics --metric` and when it is registered.
#include <gtest/gtest.h>

#include "internal/cli/completion.h"
#include "internal/product/nbk/metric_catalogue.h"

namespace vok::cli {
namespace {

using product::nbk::MetricCatalogue;
using product::nbk::MetricSpec;

// The typed text is upper-cased before it is matched, so card_gpu finds the CARD_GPU_ names. This
// differs from the region completion, which compares bytes exactly.
TEST(CompleteMetrics, PrefixIsUpperCasedAndCandidatesKeepCatalogueOrder) {
  cmdline::Command cmd("metrics", "");
  struct Case {
    std::string text;
    size_t count;
    std::string first, last;
  };
  // The counts and the first and last names pin the catalogue itself: a metric added to it raises
  // the 76 of the empty text, and the count of any prefix here that it matches.
  const Case cases[] = {
      {"card_gpu", 14, "CARD_GPU_ACCELERATOR_MEMORY_UTIL", "CARD_GPU_TENSORTFLOPS_USED"},
      {"CONTAINER_", 2, "CONTAINER_CPU_UTIL", "CONTAINER_MEMORY_UTIL"},
      {"", 76, "CARD_GPU_ACCELERATOR_MEMORY_UTIL", "INSTANCE_STATE_ACTIVE"},
      {"Instance_gpu_temp", 1, "INSTANCE_GPU_TEMPERATURE", "INSTANCE_GPU_TEMPERATURE"},
      {"nope", 0, "", ""},
  };
  for (const Case& c : cases) {
    cmdline::Completions got = completeMetrics(cmd, {}, c.text);
    EXPECT_EQ(got.directive, cmdline::kDirectiveNoFileComp);
    ASSERT_EQ(got.candidates.size(), c.count) << c.text;
    // Without candidates there is no front or back to look at; the directive has been checked by
    // then.
    if (c.count == 0) continue;
    // Only the name before the tab is compared here; the text after it is the next test's concern.
    EXPECT_EQ(got.candidates.front().substr(0, got.candidates.front().find('\t')), c.first);
    EXPECT_EQ(got.candidates.back().substr(0, got.candidates.back().find('\t')), c.last);
  }
}

TEST(CompleteMetrics, LineCarriesDescriptionAndUnit) {
  cmdline::Command cmd("metrics", "");
  cmdline::Completions got = completeMetrics(cmd, {}, "CARD_GPU_TEMPERATURE");
  ASSERT_EQ(got.candidates.size(), 1u);
  const MetricSpec* spec = nullptr;
  for (const MetricSpec& m : MetricCatalogue()) {
    if (m.Name == "CARD_GPU_TEMPERATURE") spec = &m;
  }
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(got.candidates[0], "CARD_GPU_TEMPERATURE\t" + spec->Description + " (\u2103)");
}

// Nothing is registered while the command tree has no `nbk instance metrics`.
TEST(CompleteMetrics, RegisteredOnlyWhenTheCommandExists) {
  cmdline::Command root("vok", "");
  root.PersistentFlags().String("output", "", "");
  root.PersistentFlags().String("region", "", "");
  auto nbk = std::make_unique<cmdline::Command>("nbk", "");
  auto instance = std::make_unique<cmdline::Command>("instance", "");
  auto metrics = std::make_unique<cmdline::Command>("metrics", "");
  metrics->Flags().String("metric", "", "");
  // Moving the unique_ptr hands over ownership but leaves the command where it is, so this pointer
  // stays good for as long as root lives.
  cmdline::Command* m = metrics.get();
  // The tree is put together from the leaf up, since each parent is itself moved away in the next
  // step.
  instance->AddCommand(std::move(metrics));
  nbk->AddCommand(std::move(instance));
  root.AddCommand(std::move(nbk));
  registerValueCompletions(root);
  const cmdline::CompletionFunc& fn = m->Flags().Lookup("metric")->Completion();
  ASSERT_TRUE(fn);
  // Calling the stored function shows that the metric completion is what was registered:
  // container_cpu matches CONTAINER_CPU_UTIL and not CONTAINER_MEMORY_UTIL.
  EXPECT_EQ(fn(*m, {}, "container_cpu").candidates.size(), 1u);

  cmdline::Command bare("vok", "");
  bare.PersistentFlags().String("output", "", "");
  bare.PersistentFlags().String("region", "", "");
  bare.AddCommand(std::make_unique<cmdline::Command>("nbk", ""));
  registerValueCompletions(bare);  // no instance group: nothing to register, no failure
}

}  // namespace
}  // namespace vok::cli
