// Transfer events of one exchange, for callers that watch progress.
#pragma once

#include <atomic>
#include <cstdint>

namespace kiln::utils {

using ProgressEventType = int;
// The exchange reports these three; a data event (2) is never produced.
inline constexpr ProgressEventType TransferStartedEvent = 1;
inline constexpr ProgressEventType TransferCompletedEvent = 3;
inline constexpr ProgressEventType TransferFailedEvent = 4;

struct ProgressEvent {
  int64_t ConsumedBytes = 0;
  int64_t TotalBytes = 0;
  int64_t RwBytes = 0;
  ProgressEventType EventType = 0;
};

// Events arrive on the thread that runs the exchange, before it returns.
class ProgressListener {
 public:
  virtual ~ProgressListener() = default;
  virtual void ProgressChanged(const ProgressEvent& event) = 0;
};

// A byte counter that the caller advances (possibly from another thread);
// the exchange reads it for its events.
struct ReaderTracker {
  std::atomic<int64_t> CompletedBytes{0};
};

}  // namespace kiln::utils
