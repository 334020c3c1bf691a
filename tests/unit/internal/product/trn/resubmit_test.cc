// Tests of internal/product/trn/resubmit_body.cc: the request rebuilt from a
// job detail, the field-by-field copy and the prune of zero values over the
// record descriptors.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "internal/product/trn/submit.h"
#include "platform/json/json.h"
#include "platform/record/record.h"
#include "sdk/services/vok-trn-20201203/client/models.h"

namespace vok::product::trn {
namespace {

namespace tc = ::vok_trn_20201203::client;

// Sorted compact JSON with given-but-empty top-level lists and maps written,
// so that a list or map left empty instead of cleared shows.
std::string wire(const tc::CreateJobRequest& req) {
  record::WriteOptions keep;
  keep.keep_empty_top = true;
  json::WriteOptions sorted;
  sorted.sort_keys = true;
  return json::Write(record::ToJson(req, keep), sorted);
}

// Pruning works from the inside out: a nested record is emptied first and then removed if nothing
// is left, so UserVpc goes once its empty list and empty text are gone. A list that still has
// elements counts as set, even when they are empty records.
TEST(PruneZeroValues, Table) {
  const struct {
    const char* name;
    const char* request;  // user JSON of a CreateJobRequest
    const char* want;
  } cases[] = {
      {"scalars at their zero", R"({"DisplayName":"","Priority":0,"JobType":"TFJob","UserCommand":"c"})",
       R"({"JobType":"TFJob","UserCommand":"c"})"},
      {"a record of zeros goes, an empty map inside it too",
       R"({"Settings":{"EnableSanityCheck":false,"Tags":{},"TerminationGracePeriodSeconds":0}})", "{}"},
      {"a record keeps what is set", R"({"Settings":{"EnableRDMA":true,"Driver":""}})",
       R"({"Settings":{"EnableRDMA":true}})"},
      {"empty lists and maps are cleared", R"({"ThirdpartyLibs":[],"JobSpecs":[],"Envs":{},"DataSources":[]})", "{}"},
      {"a record emptied by an empty list inside", R"({"UserVpc":{"ExtendedCIDRs":[],"VpcId":""}})", "{}"},
      {"list elements are pruned inside, never removed",
       R"({"JobSpecs":[{"PodCount":0,"UseSpotInstance":false,"ResourceConfig":{"CPU":""}},)"
       R"({"Type":"Worker","SpotSpec":{"SpotPriceLimit":0.0},"SystemDisk":{"Size":0,"Category":"cloud"}}]})",
       R"({"JobSpecs":[{},{"SystemDisk":{"Category":"cloud"},"Type":"Worker"}]})"},
      {"a non-empty map keeps its empty values", R"({"Envs":{"A":"","B":"1"}})", R"({"Envs":{"A":"","B":"1"}})"},
      {"a scalar list keeps its elements", R"({"ThirdpartyLibs":["",""]})", R"({"ThirdpartyLibs":["",""]})"},
      {"a list of emptied records still holds its record",
       R"({"CredentialConfig":{"EnableCredentialInject":false,"CredentialConfigItems":[{"Key":""}]}})",
       R"({"CredentialConfig":{"CredentialConfigItems":[{}]}})"},
      {"a value map is not looked into", R"({"Settings":{"AdvancedSettings":{"x":null,"y":0}}})",
       R"({"Settings":{"AdvancedSettings":{"x":null,"y":0}}})"},
  };
  for (const auto& c : cases) {
    tc::CreateJobRequest req;
    auto in = json::Parse(c.request);
    ASSERT_TRUE(in.ok()) << c.name;
    ASSERT_EQ(record::ReadUser(*in, req), nullptr) << c.name;
    // Changes the request in place, so wire afterwards prints the pruned record.
    pruneZeroValues(req);
    EXPECT_EQ(wire(req), c.want) << c.name;
  }
}

TEST(JobToCreateRequest, CopiesFieldByField) {
  // Mixes what must be carried over with what must not. JobId, Status and ClusterId do not appear
  // in the request, and the empty WorkspaceId and zero Priority are left out as well. The null
  // data source is skipped, and CustomEnvs, holding nothing but a null, is absent altogether; an
  // empty list left behind would show, because wire writes those.
  auto detail = json::Parse(R"({
    "JobId":"dlc-1","Status":"Running","ClusterId":"c","DisplayName":"n","WorkspaceId":"","Priority":0,
    "UserVpc":{"VpcId":"vpc-1","ExtendedCidrs":["10.0.0.0/16","10.1.0.0/16"],"DefaultRoute":""},
    "DataSources":[null,{"DataSourceId":"d-1","MountPath":"/m","Uri":""}],
    "CustomEnvs":[null],
    "CodeSource":{"CodeSourceId":"cs","Commit":""},
    "Settings":{"EnableSanityCheck":false},
    "JobSpecs":[{"Type":"Worker","PodCount":1,"ImageConfig":{"Password":"pw"}}]})");
  ASSERT_TRUE(detail.ok());
  tc::GetJobResponseBody job;
  ASSERT_EQ(record::ReadAnswer(*detail, job), nullptr);
  std::shared_ptr<tc::CreateJobRequest> req = jobToCreateRequest(job);
  // ExtendedCidrs in the detail becomes ExtendedCIDRs in the request, so the copy cannot go by
  // equal names alone. The image password is carried over in full, not masked as in the printed
  // detail, because the new job needs it to pull its image.
  EXPECT_EQ(wire(*req),
            R"({"CodeSource":{"CodeSourceId":"cs"},"DataSources":[{"DataSourceId":"d-1","MountPath":"/m"}],)"
            R"("DisplayName":"n","JobSpecs":[{"ImageConfig":{"Password":"pw"},"PodCount":1,"Type":"Worker"}],)"
            R"("UserVpc":{"ExtendedCIDRs":["10.0.0.0/16","10.1.0.0/16"],"VpcId":"vpc-1"}})");
  // The roles are the detail's own records, not copies.
  ASSERT_TRUE(req->JobSpecs && job.JobSpecs);
  // Because the pointers are the same, a change made to a role through the request is also seen in
  // the job it came from. A caller that needs the detail unchanged has to use it first.
  EXPECT_EQ((*req->JobSpecs)[0].get(), (*job.JobSpecs)[0].get());
}

}  // namespace
}  // namespace vok::product::trn
