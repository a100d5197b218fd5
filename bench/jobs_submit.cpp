// Job submissions per second on one database engine, next to plain inserts of
// the same rows on the same engine (the reference the job path is held to).
//
//   bench-jobs_submit sqlite /tmp/x.db [count]
//   bench-jobs_submit mysql 'user:pass@tcp(127.0.0.1:3306)/db' [count]
//
// Three figures:
//   insert     one row per statement, as NewCommonJob writes it (the reference)
//   submit     NewJob("dummy") + queue add: the row insert, the "queued"
//              rewrite and the hand-over to the pool (long jobs, so the 64
//              workers only mark their job running)
//   complete   "0s" dummy jobs submitted and run to "complete" (eight row
//              writes each), counted from the first submission to the last end
// bench/jobs_submit.py runs both engines and prints the comparison.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/routes.h"
#include "db/db.h"
#include "ids/xid.h"
#include "job/common_job.h"
#include "job/queue.h"
#include "job/table.h"

using namespace dravik;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Line(const char* engine, const char* what, int n, double secs) {
  std::printf("jobs_submit engine=%s figure=%s count=%d seconds=%.3f per_second=%.1f\n", engine, what, n, secs,
              n / secs);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s sqlite|mysql DSN [count]\n", argv[0]);
    return 2;
  }
  const std::string engine = argv[1];
  const int n = argc > 3 ? std::atoi(argv[3]) : 1000;
  db::SetType(engine);
  db::SetConnectionString(argv[2]);
  auto e = db::Open();
  if (!e) {
    std::fprintf(stderr, "%s\n", e.error().Message().c_str());
    return 1;
  }
  if (auto st = (*e)->SyncTable(job::TableName(), job::Columns()); !st) {
    std::fprintf(stderr, "%s\n", st.error().Message().c_str());
    return 1;
  }
  auto creds = std::make_shared<auth::Credentials>();
  creds->AwsAccessKeyId = "AKIDEXAMPLE";
  creds->AwsAccessKeySecret = "secret";
  creds->AwsAccessKeyRegion = "us-east-1";

  // Reference: the same rows, inserted one per statement.
  {
    job::CommonJob row;
    row.Data.bytes = "\"1h\"";
    row.Cloud = "aws";
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
      row.ID = ids::New();
      row.Created = Timestamp::Now();
      if (auto st = (*e)->Insert(job::TableName(), job::Columns(), row.Row()); !st) {
        std::fprintf(stderr, "insert: %s\n", st.error().Message().c_str());
        return 1;
      }
    }
    Line(engine.c_str(), "insert", n, Seconds(Clock::now() - t0));
  }

  // Submissions.
  {
    job::Queue q;
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
      auto j = app::NewJob("dummy", "aws", creds, "\"1h\"");
      if (!j) {
        std::fprintf(stderr, "submit: %s\n", j.error().Message().c_str());
        return 1;
      }
      q.add(*j);
    }
    Line(engine.c_str(), "submit", n, Seconds(Clock::now() - t0));
    q.Shutdown(std::chrono::seconds(10));
  }

  // Whole jobs.
  {
    job::Queue q;
    std::vector<job::JobPtr> jobs;
    jobs.reserve(n);
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
      auto j = app::NewJob("dummy", "aws", creds, "\"0s\"");
      if (!j) {
        std::fprintf(stderr, "submit: %s\n", j.error().Message().c_str());
        return 1;
      }
      q.add(*j);
      jobs.push_back(*j);
    }
    auto deadline = Clock::now() + std::chrono::minutes(5);
    std::size_t done = 0;
    while (Clock::now() < deadline) {
      done = 0;
      for (const auto& j : jobs)
        if (j->GetStatus() == job::Status::Complete && j->GetMessages().size() == 3) ++done;
      if (done == jobs.size()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done != jobs.size()) {
      std::fprintf(stderr, "complete: only %zu of %d jobs ended in time\n", done, n);
      return 1;
    }
    Line(engine.c_str(), "complete", n, Seconds(Clock::now() - t0));
    q.Shutdown(std::chrono::seconds(10));
  }
  job::StopWrites();
  (void)(*e)->Close();
  return 0;
}
