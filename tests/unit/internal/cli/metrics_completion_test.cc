#include <gtest/gtest.h>

#include "internal/cli/completion.h"
#include "internal/cli/metric_catalogue.h"

namespace vok::cli {
namespace {

TEST(CompleteMetrics, PrefixIsUpperCasedAndCandidatesKeepCatalogueOrder) {
  cmdline::Command cmd("metrics", "");
  struct Case {
    std::string text;
    size_t count;
    std::string first, last;
  };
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
    if (c.count == 0) continue;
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

TEST(MetricCatalogue, ShapeOfTheTable) {
  const auto& all = MetricCatalogue();
  ASSERT_EQ(all.size(), 76u);
  size_t per_card = 0;
  for (const MetricSpec& m : all) {
    EXPECT_FALSE(m.Unit.empty()) << m.Name;
    EXPECT_FALSE(m.Description.empty()) << m.Name;
    EXPECT_EQ(m.PerCard, m.Name.rfind("CARD_", 0) == 0) << m.Name;
    per_card += m.PerCard;
  }
  EXPECT_EQ(per_card, 14u);
  // Rows whose spelling is easy to "correct" by mistake.
  EXPECT_EQ(all[27].Name, "INSTANCE_GPU_ACCELERATOR_DUTTY_UTIL");
  EXPECT_EQ(all[73].Unit, "core");
  EXPECT_EQ(all[9].Unit, "Wh");
  EXPECT_EQ(all[39].Unit, "W");
  EXPECT_EQ(all[58].Unit, "\u03bcs");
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
  cmdline::Command* m = metrics.get();
  instance->AddCommand(std::move(metrics));
  nbk->AddCommand(std::move(instance));
  root.AddCommand(std::move(nbk));
  registerValueCompletions(root);
  const cmdline::CompletionFunc& fn = m->Flags().Lookup("metric")->Completion();
  ASSERT_TRUE(fn);
  EXPECT_EQ(fn(*m, {}, "container_cpu").candidates.size(), 1u);

  cmdline::Command bare("vok", "");
  bare.PersistentFlags().String("output", "", "");
  bare.PersistentFlags().String("region", "", "");
  bare.AddCommand(std::make_unique<cmdline::Command>("nbk", ""));
  registerValueCompletions(bare);  // no instance group: nothing to register, no failure
}

}  // namespace
}  // namespace vok::cli
