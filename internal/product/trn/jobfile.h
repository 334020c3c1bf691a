// Job files and batches of them: `job submit --from-file` and `--batch`.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "internal/appctx/appctx.h"
#include "internal/product/trn/submit.h"
#include "platform/base/error.h"
#include "platform/cmdline/cmdline.h"
#include "platform/json/value.h"

namespace vok::product::trn {

// ---- jobfile.cc
struct JobFile {
  json::Value doc;   // a non-empty mapping of option names to values
  std::string name;  // the file as messages name it ("stdin" for "-")
};

// Reads "FILE", "@FILE", "-" or "@-" (standard input from `in`). Each is
// read once, a pipe too, and holds at most what a request body may.
base::Result<JobFile> readJobFile(std::istream& in, const std::string& value);
// Reads the file at `path` exactly as named, "@" and "-" included.
base::Result<JobFile> readJobFileAt(const std::string& path);
// Sets the command's own options from the file; options already given keep
// their values.
base::Error applyJobFile(cmdline::Command& cmd, const JobFile& file);
// readJobFile, then applyJobFile.
base::Error applyFromFile(cmdline::Command& cmd, std::istream& in, const std::string& value);
// "--Worker_Count" -> "worker-count".
std::string fromFileFlagName(std::string_view key);
// Whether a file (and a batch's replay) must leave the option alone.
bool notInJobFileOption(const std::string& option);
// The texts the value gives the option, each as if typed after it.
base::Result<std::vector<std::string>> fromFileValues(const cmdline::Flag& flag, const std::string& label,
                                                      const json::Value& v);
base::Result<std::string> scalarString(const json::Value& v, const std::string& label);
base::Result<std::string> packKV(const json::Value& block, const std::string& label, const std::string& hint);
std::string describeValue(const json::Value& v);

// ---- batch.cc
base::Error runBatchSubmit(cmdline::Command& cmd, appctx::Env& env, submitFlags& f);
// The directory's job files (DIR + "/" + name, in byte order) and the
// names it ignores: those without a job file's suffix, and those with one
// that are no regular file (a FIFO, a device, a link to nothing).
struct BatchListing {
  std::vector<std::string> files;
  std::vector<std::string> ignored;
  std::vector<std::string> not_regular;
};
base::Result<BatchListing> batchFiles(const std::string& dir);
bool isBatchFile(std::string_view name);
std::string batchExtensionList();

}  // namespace vok::product::trn
