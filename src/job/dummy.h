#pragma once
// The test job: waits for the duration its body names, then succeeds. Its
// clean-ups are the record's, which fail ("Not implemented").

#include <memory>
#include <string>

#include "job/common_job.h"

namespace dravik::job {

class Dummy : public EmbeddedJob {
 public:
  Dummy(CommonJobPtr record, Duration time) : EmbeddedJob(std::move(record)), Time(time) {}

  // Neither stored nor written to JSON.
  Duration Time;

  // Waits for Time (at once for zero or less). A cancelled wait ends the run
  // early with an error nobody reads.
  dravik::Status Run(const Context& ctx) override;
};

// The body must be one JSON string holding a duration ("2s", "1m30s"); else
// the JSON reader's or the duration parser's error, and no record is made.
dravik::Result<std::shared_ptr<Dummy>> NewDummy(std::string body, const std::string& cloud,
                                                const auth::CredentialsPtr& credentials);

}  // namespace dravik::job
