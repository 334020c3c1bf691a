// The workspace service's records, one table: the requests of the five
// operations, then the responses and the records nested in them, each in its
// declared order (which is also its JSON order).
#pragma once

#include "platform/record/record.h"

// clang-format off
#define ZORVEL_RECORDS(R)                                                             \
  R(GetDatasetRequest, ZORVEL_GetDatasetRequest)                                      \
  R(GetWorkspaceRequest, ZORVEL_GetWorkspaceRequest)                                  \
  R(ListDatasetsRequest, ZORVEL_ListDatasetsRequest)                                  \
  R(ListImagesRequest, ZORVEL_ListImagesRequest)                                      \
  R(ListWorkspacesRequest, ZORVEL_ListWorkspacesRequest)                              \
  R(GetDatasetResponse, ZORVEL_GetDatasetResponse)                                    \
  R(GetWorkspaceResponse, ZORVEL_GetWorkspaceResponse)                                \
  R(ListDatasetsResponse, ZORVEL_ListDatasetsResponse)                                \
  R(ListImagesResponse, ZORVEL_ListImagesResponse)                                    \
  R(ListWorkspacesResponse, ZORVEL_ListWorkspacesResponse)                            \
  R(GetWorkspaceResponseBody, ZORVEL_GetWorkspaceResponseBody)                        \
  R(GetWorkspaceResponseBodyOwner, ZORVEL_GetWorkspaceResponseBodyOwner)              \
  R(ListWorkspacesResponseBody, ZORVEL_ListWorkspacesResponseBody)                    \
  R(ListWorkspacesResponseBodyWorkspaces, ZORVEL_ListWorkspacesResponseBodyWorkspaces) \
  R(GetDatasetResponseBody, ZORVEL_GetDatasetResponseBody)                            \
  R(GetDatasetResponseBodySharingConfig, ZORVEL_SharingConfig)                        \
  R(DatasetSharingConfig, ZORVEL_SharingConfig)                                       \
  R(ListDatasetsResponseBody, ZORVEL_ListDatasetsResponseBody)                        \
  R(Dataset, ZORVEL_Dataset)                                                          \
  R(DatasetVersion, ZORVEL_DatasetVersion)                                            \
  R(DatasetShareRelationship, ZORVEL_DatasetShareRelationship)                        \
  R(Label, ZORVEL_Label)                                                              \
  R(ListImagesResponseBody, ZORVEL_ListImagesResponseBody)                            \
  R(ListImagesResponseBodyImages, ZORVEL_ListImagesResponseBodyImages)                \
  R(ListImagesResponseBodyImagesLabels, ZORVEL_Label)

// ---- requests ----------------------------------------------------------------

#define ZORVEL_GetDatasetRequest(F)

// The workspace id is not a field here: the call takes it as an argument of its own and it goes
// into the path. The same holds for the dataset id, which leaves the request above with no fields
// at all.
#define ZORVEL_GetWorkspaceRequest(F) F(Verbose, Bool)

// The plural filters, such as DatasetIds and DataTypes, are single Text values and not lists. A
// caller with several values has to join them into one string first, and nothing in this table
// sets or checks the separator.
#define ZORVEL_ListDatasetsRequest(F) \
  F(Accessibility, Text)              \
  F(DataSourceTypes, Text)            \
  F(DataTypes, Text)                  \
  F(DatasetIds, Text)                 \
  F(Edition, Text)                    \
  F(Label, Text)                      \
  F(Name, Text)                       \
  F(Order, Text)                      \
  F(PageNumber, Int32)                \
  F(PageSize, Int32)                  \
  F(Properties, Text)                 \
  F(Provider, Text)                   \
  F(ShareScope, Text)                 \
  F(SortBy, Text)                     \
  F(SourceDatasetId, Text)            \
  F(SourceId, Text)                   \
  F(SourceTypes, Text)                \
  F(WorkspaceId, Text)

// Labels is one Text value here, while the images in the answer carry Labels as a list of records.
// The two share a name but not a type, so a label list read from an answer cannot be passed back
// as it is.
#define ZORVEL_ListImagesRequest(F) \
  F(Accessibility, Text)            \
  F(ImageUri, Text)                 \
  F(Labels, Text)                   \
  F(Name, Text)                     \
  F(Order, Text)                    \
  F(PageNumber, Int32)              \
  F(PageSize, Int32)                \
  F(Query, Text)                    \
  F(SortBy, Text)                   \
  F(Verbose, Bool)                  \
  F(WorkspaceId, Text)

// PageNumber is Int64 here but Int32 in the dataset and image requests, while PageSize is Int32 in
// all three. Paging code shared by the listings must not assume one type: page 3000000000 fits
// here, but is above the Int32 limit of 2147483647.
#define ZORVEL_ListWorkspacesRequest(F) \
  F(Fields, Text)                       \
  F(ModuleList, Text)                   \
  F(Option, Text)                       \
  F(Order, Text)                        \
  F(PageNumber, Int64)                  \
  F(PageSize, Int32)                    \
  F(ResourceGroupId, Text)              \
  F(SortBy, Text)                       \
  F(Status, Text)                       \
  F(UserId, Text)                       \
  F(Verbose, Bool)                      \
  F(WorkspaceIds, Text)                 \
  F(WorkspaceName, Text)

// ---- responses -----------------------------------------------------------------

#define ZORVEL_RESPONSE_(F, BodyType)       \
  F(Headers, TextMap, Key("headers"))       \
  F(StatusCode, Int32, Key("statusCode"))   \
  F(Body, Rec<BodyType>, Key("body"))

// The responses share one envelope of headers, status code and body, and differ just in the body
// type. Key(...) gives a JSON name that differs from the field name, here in the case of its first
// letter; changing it changes the JSON and not the C++ member.
#define ZORVEL_GetDatasetResponse(F) ZORVEL_RESPONSE_(F, GetDatasetResponseBody)
#define ZORVEL_GetWorkspaceResponse(F) ZORVEL_RESPONSE_(F, GetWorkspaceResponseBody)
#define ZORVEL_ListDatasetsResponse(F) ZORVEL_RESPONSE_(F, ListDatasetsResponseBody)
#define ZORVEL_ListImagesResponse(F) ZORVEL_RESPONSE_(F, ListImagesResponseBody)
#define ZORVEL_ListWorkspacesResponse(F) ZORVEL_RESPONSE_(F, ListWorkspacesResponseBody)

// The fields stand in alphabetical order, and since the order is also the JSON order, moving one
// changes the output. The listed workspace further down repeats most of these fields but has no
// Owner or RequestId, so code that needs the owner has to work from this record. Both times are
// Text, and a caller that compares or computes with them must parse them first.
#define ZORVEL_GetWorkspaceResponseBody(F)   \
  F(AdminNames, List<std::string>)           \
  F(Creator, Text)                           \
  F(Description, Text)                       \
  F(DisplayName, Text)                       \
  F(EnvTypes, List<std::string>)             \
  F(ExtraInfos, AnyMap)                      \
  F(GmtCreateTime, Text)                     \
  F(GmtModifiedTime, Text)                   \
  F(IsDefault, Bool)                         \
  F(Owner, Rec<GetWorkspaceResponseBodyOwner>) \
  F(RequestId, Text)                         \
  F(ResourceGroupId, Text)                   \
  F(Status, Text)                            \
  F(WorkspaceId, Text)                       \
  F(WorkspaceName, Text)

// DisplayName here belongs to the owner and is separate from the DisplayName of the enclosing
// body, which describes the workspace.
#define ZORVEL_GetWorkspaceResponseBodyOwner(F) \
  F(DisplayName, Text)                          \
  F(UserId, Text)                               \
  F(UserKp, Text)                               \
  F(UserName, Text)

// TotalCount is a field of its own and is not derived from the length of Workspaces, so a loop
// over the list must go by the list's own size. ResourceLimits is an AnyMap, whose values have no
// type fixed here; check what a value holds before using it.
#define ZORVEL_ListWorkspacesResponseBody(F)                \
  F(RequestId, Text)                                        \
  F(ResourceLimits, AnyMap)                                 \
  F(TotalCount, Int64)                                      \
  F(Workspaces, RecList<ListWorkspacesResponseBodyWorkspaces>)

// ResourceGroupId comes last and has the JSON name "resourceGroupId", whereas the single-workspace
// body has it in alphabetical place and without a Key. Sharing one field list between the two
// records would therefore change both the order and the JSON name in one of them.
#define ZORVEL_ListWorkspacesResponseBodyWorkspaces(F) \
  F(AdminNames, List<std::string>)                     \
  F(Creator, Text)                                     \
  F(Description, Text)                                 \
  F(DisplayName, Text)                                 \
  F(EnvTypes, List<std::string>)                       \
  F(ExtraInfos, AnyMap)                                \
  F(GmtCreateTime, Text)                               \
  F(GmtModifiedTime, Text)                             \
  F(IsDefault, Bool)                                   \
  F(Status, Text)                                      \
  F(WorkspaceId, Text)                                 \
  F(WorkspaceName, Text)                               \
  F(ResourceGroupId, Text, Key("resourceGroupId"))

// The fields of a dataset up to `Property`, shared by the listed dataset and
// the answer of GetDataset, which differ after it.
#define ZORVEL_DATASET_HEAD_(F)                   \
  F(Accessibility, Text)                          \
  F(AccessibleRoleIdList, List<std::string>)      \
  F(DataSourceType, Text)                         \
  F(DataType, Text)                               \
  F(DatasetId, Text)                              \
  F(Description, Text)                            \
  F(Edition, Text)                                \
  F(GmtCreateTime, Text)                          \
  F(GmtModifiedTime, Text)                        \
  F(ImportInfo, Text)                             \
  F(IsShared, Bool)                               \
  F(Labels, RecList<Label>)                       \
  F(LatestVersion, Rec<DatasetVersion>)           \
  F(MountAccess, Text)                            \
  F(MountAccessReadWriteRoleIdList, List<std::string>) \
  F(Name, Text)                                   \
  F(Options, Text)                                \
  F(OwnerId, Text)                                \
  F(Property, Text)

// The dataset fields are split into head and tail because the two records differ in the middle and
// the order must be kept. A field added to either part appears in both records; one meant for a
// single record goes into that record's own list. Neither part has a row in ZORVEL_RECORDS, so
// they create no types themselves.
#define ZORVEL_DATASET_TAIL_(F) \
  F(SourceDatasetId, Text)      \
  F(SourceDatasetVersion, Text) \
  F(SourceId, Text)             \
  F(SourceType, Text)           \
  F(TagTemplateType, Text)      \
  F(Uri, Text)                  \
  F(UserId, Text)               \
  F(WorkspaceId, Text)

// Has 32 fields: 19 from the head, the five here and eight from the tail. Provider and RequestId
// are the two that a listed dataset lacks.
#define ZORVEL_GetDatasetResponseBody(F)                   \
  ZORVEL_DATASET_HEAD_(F)                                  \
  F(Provider, Text)                                        \
  F(ProviderType, Text)                                    \
  F(RequestId, Text)                                       \
  F(SharedFrom, Rec<DatasetShareRelationship>)             \
  F(SharingConfig, Rec<GetDatasetResponseBodySharingConfig>) \
  ZORVEL_DATASET_TAIL_(F)

// Has 30 fields: 19 from the head, three here and eight from the tail. SharingConfig has another
// C++ type than in the GetDataset body, although the fields are the same, so code that handles
// both needs a template or an overload for each.
#define ZORVEL_Dataset(F)                         \
  ZORVEL_DATASET_HEAD_(F)                         \
  F(ProviderType, Text)                           \
  F(SharedFrom, Rec<DatasetShareRelationship>)    \
  F(SharingConfig, Rec<DatasetSharingConfig>)     \
  ZORVEL_DATASET_TAIL_(F)

// One field list serves two rows of the table, so a change here alters both sharing records.
// SharedTo is a list of relationships, while SharedFrom in the dataset records is a single one of
// the same type.
#define ZORVEL_SharingConfig(F) F(SharedTo, RecList<DatasetShareRelationship>)

// RequestId belongs to the answer as a whole, which is why the listed datasets do not carry one.
#define ZORVEL_ListDatasetsResponseBody(F) \
  F(Datasets, RecList<Dataset>)            \
  F(RequestId, Text)                       \
  F(TotalCount, Int64)

// Many names here, among them Uri, Options, Property and Labels, also occur in the dataset that
// holds this record as LatestVersion. They are separate values: setting one leaves the other as it
// was, so be clear which level is being read.
#define ZORVEL_DatasetVersion(F) \
  F(DataCount, Int64)            \
  F(DataSize, Int64)             \
  F(DataSourceType, Text)        \
  F(Description, Text)           \
  F(GmtCreateTime, Text)         \
  F(GmtModifiedTime, Text)       \
  F(ImportInfo, Text)            \
  F(Labels, RecList<Label>)      \
  F(MountAccess, Text)           \
  F(Options, Text)               \
  F(Property, Text)              \
  F(SourceId, Text)              \
  F(SourceType, Text)            \
  F(Uri, Text)                   \
  F(VersionName, Text)

// Used for both SharedFrom and SharedTo. The record has no field for the direction, so code that
// passes one on by itself must also pass on which of the two fields it came from.
#define ZORVEL_DatasetShareRelationship(F)    \
  F(AllowedMountAccessLevels, List<std::string>) \
  F(ExpiresAt, Text)                          \
  F(Extra, Text)                              \
  F(IsSecureMode, Bool)                       \
  F(SharedAt, Text)                           \
  F(SourceTenantId, Text)                     \
  F(SourceWorkspaceId, Text)                  \
  F(Status, Text)                             \
  F(TenantId, Text)                           \
  F(WorkspaceId, Text)

// Key is a field name here, not the Key(...) option that other lists give as a third argument.
// Labels travel as a list of such pairs and not as a map, so nothing in the type rules out the
// same key twice; code that builds a map must choose which one wins. The list also serves the
// image labels, which are a distinct type with the same two fields.
#define ZORVEL_Label(F) \
  F(Key, Text)          \
  F(Value, Text)

// Built like the dataset listing, with the items, the request id and an Int64 count.
#define ZORVEL_ListImagesResponseBody(F)          \
  F(Images, RecList<ListImagesResponseBodyImages>) \
  F(RequestId, Text)                              \
  F(TotalCount, Int64)

// Labels uses the image's own label type and not Label, so a helper written for dataset labels
// does not accept these without a conversion. Size is Int64 and must not be narrowed to Int32.
#define ZORVEL_ListImagesResponseBodyImages(F)          \
  F(Accessibility, Text)                                \
  F(Description, Text)                                  \
  F(GmtCreateTime, Text)                                \
  F(GmtModifiedTime, Text)                              \
  F(ImageId, Text)                                      \
  F(ImageUri, Text)                                     \
  F(Labels, RecList<ListImagesResponseBodyImagesLabels>) \
  F(Name, Text)                                         \
  F(ParentUserId, Text)                                 \
  F(Size, Int64)                                        \
  F(SourceId, Text)                                     \
  F(SourceType, Text)                                   \
  F(UserId, Text)                                       \
  F(WorkspaceId, Text)
// clang-format on

namespace zorvel_20210204::client {
// The forward pass must come first, because records name others whose rows stand later:
// GetDatasetResponse is row 6 and its body type row 15. The field lists are macros, expanded here,
// so their own order above does not matter as long as they precede this line. A new record needs a
// field list and a row in the table; models.cc expands the same table and needs no edit.
ZORVEL_RECORDS(VOK_RECORD_FORWARD)
ZORVEL_RECORDS(VOK_RECORD_DECLARE)
}  // namespace zorvel_20210204::client
