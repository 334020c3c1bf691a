// Field lists of the operations that carry no whole instance: idle culler,
// sanity checks, delete, events, metrics, tokens, machine specifications,
// start and stop. Included by models.h only.
#pragma once

// Every answer wrapper has the same three members.
// clang-format off
#define NBK_RESPONSE_FIELDS_(F, BODY)         \
  F(Headers, TextMap, Key("headers"))         \
  F(StatusCode, Int32, Key("statusCode"))     \
  F(Body, Rec<BODY>, Key("body"))

// Sent as the body of the POST. The instance id is not a field here because it travels in the
// path.
#define NBK_CreateIdleInstanceCullerRequest(F) \
  F(CpuPercentThreshold, Int32)                \
  F(GpuPercentThreshold, Int32)                \
  F(MaxIdleTimeInMinutes, Int32)
// F is handed on to the shared list, so the wrapper expands the same way for whichever macro the
// record passes supply. The result is Headers, StatusCode and a Body that is a Rec of the type
// named here.
#define NBK_CreateIdleInstanceCullerResponse(F) \
  NBK_RESPONSE_FIELDS_(F, CreateIdleInstanceCullerResponseBody)
// This layout has no HttpStatusCode, unlike the one shared by delete, start and stop, so a status
// can only be read from the StatusCode of the wrapper.
#define NBK_CreateIdleInstanceCullerResponseBody(F) \
  F(Code, Text)                                     \
  F(InstanceId, Text)                               \
  F(Message, Text)                                  \
  F(RequestId, Text)                                \
  F(Success, Bool)

// The instance id goes into the body here, while the check type fills the path segment.
#define NBK_CreateSanityCheckTaskRequest(F) F(InstanceId, Text)
#define NBK_CreateSanityCheckTaskResponse(F) \
  NBK_RESPONSE_FIELDS_(F, CreateSanityCheckTaskResponseBody)
// There is no Code, Message or Success in this answer, so code that checks Success on other
// answers cannot do so here. TaskId matches the second id that GetSanityCheckTask takes in its
// path, next to the check type.
#define NBK_CreateSanityCheckTaskResponseBody(F) \
  F(RequestId, Text)                             \
  F(TaskId, Text)

// Delete, start and stop answer with one layout.
#define NBK_INSTANCE_ACTION_BODY_FIELDS_(F) \
  F(Code, Text)                             \
  F(HttpStatusCode, Int32)                  \
  F(InstanceId, Text)                       \
  F(Message, Text)                          \
  F(RequestId, Text)                        \
  F(Success, Bool)

// Delete has an answer but no request record, as its only input is the id in the path.
#define NBK_DeleteInstanceResponse(F) NBK_RESPONSE_FIELDS_(F, DeleteInstanceResponseBody)
// The body is a record type of its own, yet its fields come from the shared list: a field added
// there appears in the delete, start and stop answers alike.
#define NBK_DeleteInstanceResponseBody(F) NBK_INSTANCE_ACTION_BODY_FIELDS_(F)

// Sent as a query. The two times are plain texts, so this list does not check their format.
#define NBK_GetInstanceEventsRequest(F) \
  F(EndTime, Text)                      \
  F(EventLevel, Text)                   \
  F(MaxEventsNum, Int32)                \
  F(Offset, Int32)                      \
  F(Reverse, Bool)                      \
  F(StartTime, Text)                    \
  F(Token, Text)
#define NBK_GetInstanceEventsResponse(F) NBK_RESPONSE_FIELDS_(F, GetInstanceEventsResponseBody)
// Each event is a plain string and not a record, so it has no named parts to read. TotalCount is
// 32 bits wide here but 64 bits in ListHvxSpecs, which matters to code that handles both.
#define NBK_GetInstanceEventsResponseBody(F) \
  F(Code, Text)                              \
  F(Events, List<std::string>)               \
  F(HttpStatusCode, Int32)                   \
  F(InstanceId, Text)                        \
  F(Message, Text)                           \
  F(RequestId, Text)                         \
  F(Success, Bool)                           \
  F(TotalCount, Int32)

// Numbers of the metrics query travel as the caller's decimal texts.
#define NBK_GetMetricsRequest(F) \
  F(Dimensions, Text)            \
  F(EndTime, Text)               \
  F(Length, Text)                \
  F(MetricName, Text)            \
  F(Namespace, Text)             \
  F(NextToken, Text)             \
  F(Period, Text)                \
  F(StartTime, Text)
#define NBK_GetMetricsResponse(F) NBK_RESPONSE_FIELDS_(F, GetMetricsResponseBody)
// Datapoints is one text and not a list of records, so a caller has to parse it before using
// single points. Period is a text as well, like the one in the request. NextToken appears in both
// the request and the answer, whereas the events query has Offset instead.
#define NBK_GetMetricsResponseBody(F) \
  F(Code, Text)                       \
  F(Datapoints, Text)                 \
  F(Message, Text)                    \
  F(NextToken, Text)                  \
  F(Period, Text)                     \
  F(RequestId, Text)                  \
  F(Success, Bool)

// The check type and the task id are both in the path, which leaves this flag as the whole query.
#define NBK_GetSanityCheckTaskRequest(F) F(Verbose, Bool)
#define NBK_GetSanityCheckTaskResponse(F) NBK_RESPONSE_FIELDS_(F, GetSanityCheckTaskResponseBody)
// The request id comes last here, under a lower-case key.
#define NBK_GetSanityCheckTaskResponseBody(F)                        \
  F(CheckDetails, RecList<GetSanityCheckTaskResponseBodyCheckDetails>) \
  F(CheckType, Text)                                                 \
  F(EndTime, Text)                                                   \
  F(InstanceId, Text)                                                \
  F(Issues, List<std::string>)                                       \
  F(StartTime, Text)                                                 \
  F(Status, Text)                                                    \
  F(TaskId, Text)                                                    \
  F(RequestId, Text, Key("requestId"))
// One element of CheckDetails. Result is a text and not a Bool, so it has to be compared as a
// string.
#define NBK_GetSanityCheckTaskResponseBodyCheckDetails(F) \
  F(Description, Text)                                    \
  F(Name, Text)                                           \
  F(Reason, Text)                                         \
  F(Result, Text)

// The token path has no placeholder, so the instance id travels in the query with the other
// fields.
#define NBK_GetTokenRequest(F) \
  F(Audience, Text)            \
  F(ExpireTime, Int32)         \
  F(InstanceId, Text)          \
  F(Type, Text)
#define NBK_GetTokenResponse(F) NBK_RESPONSE_FIELDS_(F, GetTokenResponseBody)
#define NBK_GetTokenResponseBody(F) \
  F(Code, Text)                     \
  F(Message, Text)                  \
  F(RequestId, Text)                \
  F(Success, Bool)                  \
  F(Token, Text)

// Paging goes by number and size, both 64 bits wide like TotalCount in the answer, so the three
// can be used together without narrowing.
#define NBK_ListHvxSpecsRequest(F) \
  F(AcceleratorType, Text)         \
  F(Order, Text)                   \
  F(PageNumber, Int64)             \
  F(PageSize, Int64)               \
  F(ResourceType, Text)            \
  F(SortBy, Text)
#define NBK_ListHvxSpecsResponse(F) NBK_RESPONSE_FIELDS_(F, ListHvxSpecsResponseBody)
// Each element of HvxSpecs is a record that holds a list of label records in turn, so the answer
// is three records deep below the wrapper.
#define NBK_ListHvxSpecsResponseBody(F)                     \
  F(Code, Text)                                             \
  F(HvxSpecs, RecList<ListHvxSpecsResponseBodyHvxSpecs>)    \
  F(HttpStatusCode, Int32)                                  \
  F(Message, Text)                                          \
  F(RequestId, Text)                                        \
  F(Success, Bool)                                          \
  F(TotalCount, Int64)
// The number types differ by field: counts are Int64, the two memory sizes Float32 and the price
// Float64. Fractions such as 0.1 have no exact binary form, so prices and sizes should not be
// compared for equality with a computed value. The requested resources of a create call are texts,
// so CPU, GPU or Memory taken from here must be converted first.
#define NBK_ListHvxSpecsResponseBodyHvxSpecs(F)                  \
  F(AcceleratorType, Text)                                       \
  F(CPU, Int64)                                                  \
  F(Currency, Text)                                              \
  F(GPU, Int64)                                                  \
  F(GPUMemorySize, Float32)                                      \
  F(GPUType, Text)                                               \
  F(InstanceBandwidthRx, Int64)                                  \
  F(InstanceType, Text)                                          \
  F(IsAvailable, Bool)                                           \
  F(Labels, RecList<ListHvxSpecsResponseBodyHvxSpecsLabels>)     \
  F(Memory, Float32)                                             \
  F(Price, Float64)                                              \
  F(SpotStockStatus, Text)                                       \
  F(SystemDiskCapacity, Int64)
// Labels are a list of pairs and not a map, so the type itself does not rule out two entries with
// the same Key.
#define NBK_ListHvxSpecsResponseBodyHvxSpecsLabels(F) \
  F(Key, Text)                                        \
  F(Value, Text)
// clang-format on

#define NBK_StartInstanceResponse(F) NBK_RESPONSE_FIELDS_(F, StartInstanceResponseBody)
// Takes the layout shared with delete and stop; a field that only start returns would have to be
// added here and not in the shared list.
#define NBK_StartInstanceResponseBody(F) NBK_INSTANCE_ACTION_BODY_FIELDS_(F)

// Stop is a PUT, but this flag travels in the query and no body record is sent.
#define NBK_StopInstanceRequest(F) F(SaveImage, Bool)
#define NBK_StopInstanceResponse(F) NBK_RESPONSE_FIELDS_(F, StopInstanceResponseBody)
#define NBK_StopInstanceResponseBody(F) NBK_INSTANCE_ACTION_BODY_FIELDS_(F)
