// The workspace service's record table against transcription slips, and
// the JSON form of a few records.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "platform/record/record.h"
#include "sdk/services/zorvel-20210204/client/models.h"

namespace {

using namespace zorvel_20210204::client;

// Turns each record name in ZORVEL_RECORDS into the address of its descriptor, so kAll follows the
// list's own order and length. A record added to the list makes kAll longer, and TableShape fails
// until it has a row for it.
#define ZT_DESCRIPTOR(Name, FIELDS) &Name::kDescriptor,
const record::Descriptor* const kAll[] = {ZORVEL_RECORDS(ZT_DESCRIPTOR)};

// Holds a hand-written copy of the table's outline against kAll. Row i is compared with kAll[i] by
// address, so the rows have to stay in the order in which ZORVEL_RECORDS lists the records.
TEST(ZorvelRecords, TableShape) {
  // first and last name the record's outermost fields. With one field both hold the same name, and
  // with none both are null and are not read.
  struct Row {
    const record::Descriptor* d;
    size_t count;
    const char* first;
    const char* last;
  } rows[] = {
      {&GetDatasetRequest::kDescriptor, 0, nullptr, nullptr},
      {&GetWorkspaceRequest::kDescriptor, 1, "Verbose", "Verbose"},
      {&ListDatasetsRequest::kDescriptor, 18, "Accessibility", "WorkspaceId"},
      {&ListImagesRequest::kDescriptor, 11, "Accessibility", "WorkspaceId"},
      {&ListWorkspacesRequest::kDescriptor, 13, "Fields", "WorkspaceName"},
      {&GetDatasetResponse::kDescriptor, 3, "Headers", "Body"},
      {&GetWorkspaceResponse::kDescriptor, 3, "Headers", "Body"},
      {&ListDatasetsResponse::kDescriptor, 3, "Headers", "Body"},
      {&ListImagesResponse::kDescriptor, 3, "Headers", "Body"},
      {&ListWorkspacesResponse::kDescriptor, 3, "Headers", "Body"},
      {&GetWorkspaceResponseBody::kDescriptor, 15, "AdminNames", "WorkspaceName"},
      {&GetWorkspaceResponseBodyOwner::kDescriptor, 4, "DisplayName", "UserName"},
      {&ListWorkspacesResponseBody::kDescriptor, 4, "RequestId", "Workspaces"},
      {&ListWorkspacesResponseBodyWorkspaces::kDescriptor, 13, "AdminNames", "ResourceGroupId"},
      {&GetDatasetResponseBody::kDescriptor, 32, "Accessibility", "WorkspaceId"},
      {&GetDatasetResponseBodySharingConfig::kDescriptor, 1, "SharedTo", "SharedTo"},
      {&DatasetSharingConfig::kDescriptor, 1, "SharedTo", "SharedTo"},
      {&ListDatasetsResponseBody::kDescriptor, 3, "Datasets", "TotalCount"},
      {&Dataset::kDescriptor, 30, "Accessibility", "WorkspaceId"},
      {&DatasetVersion::kDescriptor, 15, "DataCount", "VersionName"},
      {&DatasetShareRelationship::kDescriptor, 10, "AllowedMountAccessLevels", "WorkspaceId"},
      {&Label::kDescriptor, 2, "Key", "Value"},
      {&ListImagesResponseBody::kDescriptor, 3, "Images", "TotalCount"},
      {&ListImagesResponseBodyImages::kDescriptor, 14, "Accessibility", "WorkspaceId"},
      {&ListImagesResponseBodyImagesLabels::kDescriptor, 2, "Key", "Value"},
  };
  ASSERT_EQ(std::size(rows), 25u);
  // Stops the test on a mismatch, because the loop below uses the row index on kAll and would read
  // past the end of a shorter array.
  ASSERT_EQ(std::size(kAll), 25u);
  size_t total = 0;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.d->name);
    EXPECT_EQ(kAll[i], r.d) << "declared order";
    // Has to be an assertion that stops: r.count - 1 is used as an index into the descriptor
    // further down.
    ASSERT_EQ(r.d->size(), r.count);
    total += r.d->size();
    // For a record without fields, r.count - 1 would wrap around to the largest size_t, and there
    // is no element 0 to look at either.
    if (!r.count) continue;
    EXPECT_STREQ((*r.d)[0].name, r.first);
    EXPECT_STREQ((*r.d)[r.count - 1].name, r.last);
  }
  // The sum of the count column. A field added to a record must change both its row and this
  // number: with 16 instead of 15 fields in DatasetVersion the total would be 208.
  EXPECT_EQ(total, 207u);
  for (const record::Descriptor* d : kAll) {
    for (const record::Field& f : *d) EXPECT_FALSE(f.masked) << d->name << "." << f.name;
  }
}

// Covers fields whose JSON key or kind can't be guessed from the field name. The same name can
// differ by record: ResourceGroupId is written "resourceGroupId" in a listed workspace but
// "ResourceGroupId" in the answer for a single one.
TEST(ZorvelRecords, SpecialKeysAndKinds) {
  // field is the name in the descriptor and key the name in JSON. nested is set for kRecord and
  // kRecordList rows and null for the other kinds. It is compared by address, so a different
  // record with equal fields does not pass.
  struct Row {
    const record::Descriptor* d;
    const char* field;
    const char* key;
    record::Kind kind;
    const record::Descriptor* nested;
  } rows[] = {
      {&ListWorkspacesResponseBodyWorkspaces::kDescriptor, "ResourceGroupId", "resourceGroupId", record::Kind::kScalar,
       nullptr},
      {&GetWorkspaceResponseBody::kDescriptor, "ResourceGroupId", "ResourceGroupId", record::Kind::kScalar, nullptr},
      {&ListImagesResponse::kDescriptor, "Headers", "headers", record::Kind::kTextMap, nullptr},
      {&ListImagesResponse::kDescriptor, "StatusCode", "statusCode", record::Kind::kScalar, nullptr},
      {&ListImagesResponse::kDescriptor, "Body", "body", record::Kind::kRecord, &ListImagesResponseBody::kDescriptor},
      {&GetDatasetResponseBody::kDescriptor, "SharingConfig", "SharingConfig", record::Kind::kRecord,
       &GetDatasetResponseBodySharingConfig::kDescriptor},
      {&Dataset::kDescriptor, "SharingConfig", "SharingConfig", record::Kind::kRecord,
       &DatasetSharingConfig::kDescriptor},
      {&GetDatasetResponseBody::kDescriptor, "Labels", "Labels", record::Kind::kRecordList, &Label::kDescriptor},
      {&GetDatasetResponseBody::kDescriptor, "LatestVersion", "LatestVersion", record::Kind::kRecord,
       &DatasetVersion::kDescriptor},
      {&GetDatasetResponseBody::kDescriptor, "SharedFrom", "SharedFrom", record::Kind::kRecord,
       &DatasetShareRelationship::kDescriptor},
      {&ListImagesResponseBodyImages::kDescriptor, "Labels", "Labels", record::Kind::kRecordList,
       &ListImagesResponseBodyImagesLabels::kDescriptor},
      {&ListImagesRequest::kDescriptor, "Labels", "Labels", record::Kind::kScalar, nullptr},
      {&GetWorkspaceResponseBody::kDescriptor, "ExtraInfos", "ExtraInfos", record::Kind::kAnyMap, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.d->name) + "." + r.field);
    const record::Field* f = nullptr;
    // Compares as std::string because both names are C strings, where == would compare pointers.
    // An unknown name leaves f null, which the assertion after the loop catches before f is used.
    for (const record::Field& x : *r.d) {
      if (std::string(x.name) == r.field) f = &x;
    }
    ASSERT_TRUE(f);
    EXPECT_STREQ(f->key, r.key);
    EXPECT_EQ(f->kind, r.kind);
    EXPECT_EQ(f->record, r.nested);
  }
  // Scalar widths that callers depend on.
  EXPECT_EQ(ListWorkspacesRequest::kDescriptor[4].scalar, record::Scalar::kInt64);
  // The number is the field's position in the descriptor, so a field inserted before it moves the
  // check to a neighbour and the index must be moved too.
  EXPECT_EQ(ListWorkspacesRequest::kDescriptor[5].scalar, record::Scalar::kInt32);
  EXPECT_EQ(ListDatasetsRequest::kDescriptor[8].scalar, record::Scalar::kInt32);
  EXPECT_EQ(ListImagesRequest::kDescriptor[5].scalar, record::Scalar::kInt32);

  // The dataset answer is a listed dataset plus Provider and RequestId.
  std::vector<std::string> body = record::KnownKeys(GetDatasetResponseBody::kDescriptor);
  // Taking two keys from the 32 of the answer leaves 30, the size of Dataset. The vectors are
  // compared element by element, so the remaining keys must also come in the same order.
  std::erase(body, "Provider");
  std::erase(body, "RequestId");
  EXPECT_EQ(body, record::KnownKeys(Dataset::kDescriptor));
}

// Pins the exact text, including the three-space indent and the order of the keys, which does not
// follow the order of the setter calls.
TEST(ZorvelRecords, StringGolden) {
  EXPECT_EQ(ListWorkspacesResponseBody().String(), "{}");

  ListWorkspacesResponseBodyWorkspaces row;
  row.SetWorkspaceName("a<b>&c").SetIsDefault(false).SetResourceGroupId("rg-1").SetEnvTypes({}).SetWorkspaceId("");
  EXPECT_EQ(row.String(),
            "{\n"
            "   \"IsDefault\": false,\n"
            "   \"WorkspaceId\": \"\",\n"
            "   \"WorkspaceName\": \"a\\u003cb\\u003e\\u0026c\",\n"
            "   \"resourceGroupId\": \"rg-1\"\n"
            "}");

  auto version = std::make_shared<DatasetVersion>();
  // The size is 2^53 + 1, which a double cannot hold: passing through one would print
  // 9007199254740992. The null pointer in the list must keep its place and be written as null.
  version->SetDataSize(9007199254740993LL).SetLabels({std::make_shared<Label>(), nullptr});
  // Labels can be dereferenced here only because SetLabels ran just before. front() is the real
  // label, not the null one.
  version->Labels->front()->SetKey("k");
  Dataset d;
  // The sharing config is present but has no field set, so it is written as {}, whereas fields of
  // the dataset that were never set are left out.
  d.SetDatasetId("d-1").SetLatestVersion(version).SetSharingConfig(std::make_shared<DatasetSharingConfig>());
  EXPECT_EQ(d.GoString(),
            "{\n"
            "   \"DatasetId\": \"d-1\",\n"
            "   \"LatestVersion\": {\n"
            "      \"DataSize\": 9007199254740993,\n"
            "      \"Labels\": [\n"
            "         {\n"
            "            \"Key\": \"k\"\n"
            "         },\n"
            "         null\n"
            "      ]\n"
            "   },\n"
            "   \"SharingConfig\": {}\n"
            "}");
}

// Reads an answer whose keys differ from the table only in the case of a letter. Such keys are
// ignored without an error, so a wrong key in the table would show up as a missing value, not as a
// failed read.
TEST(ZorvelRecords, AnswerKeysAreExact) {
  ListWorkspacesResponseBody body;
  auto parsed = json::Parse(R"({"TotalCount":"12","Workspaces":[
      {"WorkspaceId":"1","resourceGroupId":"rg-a"},
      null,
      {"WorkspaceId":"2","ResourceGroupId":"rg-b","workspaceName":"x"}]})");
  ASSERT_TRUE(parsed.ok());
  // ReadAnswer returns something false when it succeeds. The count arrives as the string "12" and
  // is still read into the number 12.
  ASSERT_FALSE(record::ReadAnswer(*parsed, body));
  EXPECT_EQ(body.TotalCount, 12);
  ASSERT_TRUE(body.Workspaces);
  // The null element counts as an entry, so the third workspace stays at index 2 instead of moving
  // up.
  ASSERT_EQ(body.Workspaces->size(), 3u);
  EXPECT_EQ((*body.Workspaces)[0]->ResourceGroupId, "rg-a");
  EXPECT_FALSE((*body.Workspaces)[1]);
  // This entry spells the key "ResourceGroupId", which is right for other records but not for this
  // one, so the field stays unset.
  EXPECT_FALSE((*body.Workspaces)[2]->ResourceGroupId);
  EXPECT_FALSE((*body.Workspaces)[2]->WorkspaceName);
  // Writing uses the same key as reading, so the value goes back out under the lower-case
  // spelling.
  EXPECT_NE((*body.Workspaces)[0]->String().find("\"resourceGroupId\": \"rg-a\""), std::string::npos);
}

}  // namespace
