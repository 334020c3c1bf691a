// Field lists of the operation records: the query requests, the list
// request's shrink twin, the answer bodies and the response envelopes.
// Included by models.h only.
#pragma once

// The job id is not a field here: GetJob takes it as a separate argument and sends it in the path,
// so this record holds just what goes beside it.
#define TRN_GetJobRequest(F) F(NeedDetail, Bool)

// clang-format off
#define TRN_GetJobEventsRequest(F) \
  F(EndTime, Text)                 \
  F(MaxEventsNum, Int32)           \
  F(StartTime, Text)

// The fields of the job events query plus PodUid. The PodId argument of GetPodEvents goes into the
// path, while PodUid is a field of its own; setting one does not fill the other.
#define TRN_GetPodEventsRequest(F) \
  F(EndTime, Text)                 \
  F(MaxEventsNum, Int32)           \
  F(PodUid, Text)                  \
  F(StartTime, Text)

// Serves both GetPodLogs and GetPodLogsText, so a field added here reaches both calls. The limit
// is named MaxLines, not MaxEventsNum as in the two event queries, and code that treats the three
// alike has to map it.
#define TRN_GetPodLogsRequest(F) \
  F(DownloadToFile, Bool)        \
  F(EndTime, Text)               \
  F(MaxLines, Int32)             \
  F(PodUid, Text)                \
  F(StartTime, Text)

// Has no time window and no limit, unlike the event and log queries; the job and the pod come from
// the path arguments of GetWebTerminal.
#define TRN_GetWebTerminalRequest(F) \
  F(IsShared, Bool)                  \
  F(PodUid, Text)

// The filters before and after `Tags`, shared by the request and its shrink
// twin so that the two cannot drift apart.
#define TRN_ListJobsFiltersHead_(F) \
  F(Accessibility, Text)            \
  F(BusinessUserId, Text)           \
  F(Caller, Text)                   \
  F(Description, Text)              \
  F(DisplayName, Text)              \
  F(DisplayNameSearchMode, Text)    \
  F(EnableAssignNode, Text)         \
  F(EndTime, Text)                  \
  F(FromAllWorkspaces, Bool)        \
  F(ImageSearch, Text)              \
  F(JobId, Text)                    \
  F(JobIds, Text)                   \
  F(JobType, Text)                  \
  F(NumericRangeField, Text)        \
  F(NumericRangeMax, Int64)         \
  F(NumericRangeMin, Int64)         \
  F(Order, Text)                    \
  F(OversoldInfo, Text)             \
  F(PageNumber, Int32)              \
  F(PageSize, Int32)                \
  F(PaymentType, Text)              \
  F(PipelineId, Text)               \
  F(ReasonSearch, Text)             \
  F(ResourceId, Text)               \
  F(ResourceIds, Text)              \
  F(ResourceQuotaName, Text)        \
  F(ShowOwn, Bool)                  \
  F(SortBy, Text)                   \
  F(StartTime, Text)                \
  F(Status, Text)
// The half that follows `Tags` in the service's order. A new filter goes into the half where the
// service places it: one put into the wrong half still compiles, but moves to the other side of
// `Tags` in both records. The trailing underscore marks a helper that has no row in TRN_RECORDS.
#define TRN_ListJobsFiltersTail_(F) \
  F(TemplateId, Text)               \
  F(TimeRangeField, Text)           \
  F(UserCommandSearch, Text)        \
  F(UserIdForFilter, Text)          \
  F(Username, Text)                 \
  F(WorkspaceId, Text)

// The form with `Tags` as a map, which is the one ListJobs accepts. F is handed on to the helpers
// by name, so the three pieces expand to one flat list: 30 filters, then `Tags` as the 31st field,
// then the last 6.
#define TRN_ListJobsRequest(F) \
  TRN_ListJobsFiltersHead_(F)  \
  F(Tags, TextMap)             \
  TRN_ListJobsFiltersTail_(F)

// `Tags` travels as one JSON text under its own key.
#define TRN_ListJobsShrinkRequest(F)   \
  TRN_ListJobsFiltersHead_(F)          \
  F(TagsShrink, Text, Key("Tags"))     \
  TRN_ListJobsFiltersTail_(F)

// Shared by the answers to create, delete and stop. A field added here appears in all three
// bodies, so an answer that gains a field of its own needs its own list instead.
#define TRN_JobIdBody_(F) \
  F(JobId, Text)          \
  F(RequestId, Text)
// The table refers to each record's list by a separate macro name, so these three one-line aliases
// are needed although their fields are the same. The results are three distinct types, not one
// type under three names.
#define TRN_CreateJobResponseBody(F) TRN_JobIdBody_(F)
#define TRN_DeleteJobResponseBody(F) TRN_JobIdBody_(F)
#define TRN_StopJobResponseBody(F) TRN_JobIdBody_(F)

// Events are plain texts with no structure of their own. The body has no count and no continuation
// mark, so a caller that sets MaxEventsNum finds no field here that tells whether more events
// exist.
#define TRN_GetJobEventsResponseBody(F) \
  F(Events, List<std::string>)          \
  F(JobId, Text)                        \
  F(RequestId, Text)

// The job events body with PodId and PodUid added. It is still a separate list, so a change to one
// of the two bodies has to be repeated in the other if both need it.
#define TRN_GetPodEventsResponseBody(F) \
  F(Events, List<std::string>)          \
  F(JobId, Text)                        \
  F(PodId, Text)                        \
  F(PodUid, Text)                       \
  F(RequestId, Text)

// Logs stands after JobId, whereas Events comes first in the bodies above. Keep that place, since
// the fields follow the service's order.
#define TRN_GetPodLogsResponseBody(F) \
  F(JobId, Text)                      \
  F(Logs, List<std::string>)          \
  F(PodId, Text)                      \
  F(PodUid, Text)                     \
  F(RequestId, Text)

// Carries neither the job nor the pod id, unlike the event and log bodies. A caller that opens
// several terminals has to remember which ids it passed for which answer.
#define TRN_GetWebTerminalResponseBody(F) \
  F(RequestId, Text)                      \
  F(WebTerminalUrl, Text)

// TotalCount has 64 bits but PageNumber and PageSize of the request have 32, so page arithmetic
// must be widened first: page 3000000 of 1000 rows is row 3000000000, above the 32-bit maximum of
// 2147483647.
#define TRN_ListJobsResponseBody(F) \
  F(Jobs, RecList<JobItem>)         \
  F(RequestId, Text)                \
  F(TotalCount, Int64)

// The envelope every operation answers with; its keys are lower case.
#define TRN_Response_(F, BodyType)          \
  F(Headers, TextMap, Key("headers"))       \
  F(StatusCode, Int32, Key("statusCode"))   \
  F(Body, Rec<BodyType>, Key("body"))
// clang-format on
#define TRN_CreateJobResponse(F) TRN_Response_(F, CreateJobResponseBody)
// The second argument lands inside Rec<>, so the last field becomes F(Body,
// Rec<DeleteJobResponseBody>, Key("body")): the member is called Body and its key is body.
#define TRN_DeleteJobResponse(F) TRN_Response_(F, DeleteJobResponseBody)
// GetJobResponseBody has no field list in this header. That works because the name is only a token
// here and is looked up when models.h expands the table, after its forward pass.
#define TRN_GetJobResponse(F) TRN_Response_(F, GetJobResponseBody)
#define TRN_GetJobEventsResponse(F) TRN_Response_(F, GetJobEventsResponseBody)
#define TRN_GetPodEventsResponse(F) TRN_Response_(F, GetPodEventsResponseBody)
#define TRN_GetPodLogsResponse(F) TRN_Response_(F, GetPodLogsResponseBody)
#define TRN_GetWebTerminalResponse(F) TRN_Response_(F, GetWebTerminalResponseBody)
// The rows sit two levels down: Body holds Jobs, and each element of Jobs is a JobItem. The paging
// total is next to Jobs in the body, not in this envelope.
#define TRN_ListJobsResponse(F) TRN_Response_(F, ListJobsResponseBody)
#define TRN_StopJobResponse(F) TRN_Response_(F, StopJobResponseBody)
