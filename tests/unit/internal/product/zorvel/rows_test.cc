// Tests of internal/product/zorvel/serialize.cc and columns.cc: the rows of
// workspaces, datasets and images and their column names.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "internal/product/zorvel/detail.h"
#include "platform/json/json.h"

namespace vok::product::zorvel {
namespace {

// The namespace is the next-to-last piece between slashes, so "a/b/c/d" gives "c" and "h/ns/"
// gives "ns", its last piece being empty. Fewer than two slashes give no value, while an empty
// piece in that place, as in "h//r", gives an empty string: absent and empty stay apart.
TEST(ZorvelRows, RepoNamespace) {
  struct Case {
    std::optional<std::string> uri;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"h/r", std::nullopt},
      {"r", std::nullopt},
      {"h/ns/r:t", "ns"},
      {"h//r", ""},
      {"h/ns/", "ns"},
      {"/a/b", "a"},
      {"a/b/c/d", "c"},
      {"//", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repoNamespace(c.uri), c.want) << c.uri.value_or("<absent>");
  }
}

zc::ListImagesResponseBodyImages imageWith(
    std::initializer_list<std::shared_ptr<zc::ListImagesResponseBodyImagesLabels>> labels) {
  zc::ListImagesResponseBodyImages img;
  // Labels is optional and starts absent; emplace makes it present even for an empty list. Entries
  // may be null pointers.
  img.Labels.emplace(labels);
  return img;
}

std::shared_ptr<zc::ListImagesResponseBodyImagesLabels> label(std::optional<std::string> k,
                                                              std::optional<std::string> v) {
  auto l = std::make_shared<zc::ListImagesResponseBodyImagesLabels>();
  l->Key = std::move(k);
  l->Value = std::move(v);
  return l;
}

// The last label with the key wins, GPU then PPU giving "PPU", even when its value is empty. Null
// entries and labels without a key are passed over, and a matching label without a value counts as
// "".
TEST(ZorvelRows, ChipType) {
  EXPECT_EQ(chipType(zc::ListImagesResponseBodyImages{}), std::nullopt);
  EXPECT_EQ(chipType(imageWith({label("system.chipType", "GPU"), label("system.chipType", "PPU")})), "PPU");
  EXPECT_EQ(chipType(imageWith({nullptr, label(std::nullopt, "x"), label("system.chipType", std::nullopt)})), "");
  EXPECT_EQ(chipType(imageWith({label("system.chipType", "GPU"), label("system.chipType", "")})), "");
  EXPECT_EQ(chipType(imageWith({label("system.official", "true")})), std::nullopt);
}

TEST(ZorvelRows, AbsentIsNullNeverEmpty) {
  zc::ListWorkspacesResponseBodyWorkspaces w;
  w.EnvTypes.emplace();
  w.EnvTypes->push_back(std::nullopt);
  w.EnvTypes->push_back("dev");
  EXPECT_EQ(json::Write(serializeWorkspace(w)),
            R"({"creator":null,"description":null,"display_name":null,"env_types":[null,"dev"],)"
            R"("gmt_create_time":null,"gmt_modified_time":null,"is_default":null,)"
            R"("resource_group_id":null,"status":null,"workspace_id":null,"workspace_name":null})");
  zc::ListImagesResponseBodyImages img;
  // This is 2^53 + 1, which a double cannot hold: it would print as 9007199254740992, so the text
  // shows that the size stays an integer.
  img.Size = int64_t{9007199254740993};
  EXPECT_EQ(serializeImage(img).find("size")->text(), "9007199254740993");
  // Eleven names, as many as the keys in the workspace row above.
  EXPECT_EQ(workspaceColumnNames().size(), 11u);
  EXPECT_EQ(datasetColumnNames().size(), 12u);
  EXPECT_EQ(imageColumnNames().size(), 11u);
}

}  // namespace
}  // namespace vok::product::zorvel
