// dravik-cloud: start-up, command line, database, serving, shutdown.

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "config/flags.h"
#include "config/secrets.h"
#include "db/db.h"
#include "app/routes.h"
#include "http/listen.h"
#include "http/worker_pool.h"
#include "job/queue.h"
#include "job/table.h"
#include "log/log.h"
#include "log/rotating_file.h"

namespace {

// The project version of the build (CMakeLists.txt).
constexpr const char* kVersion = DRAVIK_VERSION;
constexpr const char* kDefaultDSN = "ostrane.db";

// The standard error stream's time prefix: "2024/05/01 10:20:30 ".
std::string TimePrefix() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return buf;
}

void StderrLine(const std::string& message) { std::cerr << TimePrefix() << message << std::endl; }

[[noreturn]] void Fail(const std::string& message) {
  StderrLine(message);
  std::exit(1);
}

// The directory part of a SQLite connection string, in clean form: "." when
// it holds no "/".
std::string DataDir(const std::string& dsn) {
  auto slash = dsn.rfind('/');
  if (slash == std::string::npos) return ".";
  std::string dir = dsn.substr(0, slash);
  if (dir.empty()) return "/";
  std::string clean = std::filesystem::path(dir).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean.empty() ? "." : clean;
}

void initDB(const std::string& type, const std::string& dsn) {
  dravik::db::SetType(type);
  dravik::db::SetConnectionString(dsn);
  auto engine = dravik::db::Open();
  if (!engine) Fail(engine.error().Message());
  if (auto st = (*engine)->SyncTable(dravik::job::TableName(), dravik::job::Columns()); !st)
    Fail(st.error().Message());
}

// Every connection holds a descriptor: take all the hard limit allows, as the
// soft limit (often 1,024) is a default for programs that use select().
void RaiseOpenFileLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= rl.rlim_max) return;
  rl.rlim_cur = rl.rlim_max;
  (void)setrlimit(RLIMIT_NOFILE, &rl);
}

// Memory freed by a thread goes back to the system instead of staying with
// that thread's heap. Blocks of 128 KiB and more (request bodies, a job's row
// on its way to the table, answers) are mapped on their own and unmapped when
// freed: left to itself glibc raises that bound to the largest block freed so
// far (up to 32 MiB), and such blocks then come from the heap of the thread
// that asked. A heap returns the free space at its top beyond the top pad
// only, so the pad stays at glibc's 128 KiB: with one heap per thread (up to
// eight per core), a pad of a few MiB kept that much per heap after every
// large job's rows and answers had been freed.
void TuneAllocator() { mallopt(M_MMAP_THRESHOLD, 128 << 10); }

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  RaiseOpenFileLimit();
  TuneAllocator();
  dravik::config::FlagSet flags("dravik-cloud");
  flags.String("http_host", "", "Host to listen on", "");
  flags.String("http_port", "9518", "Port to listen on", "9518");
  flags.String("db_type", "sqlite", "Type of DB engine to use. Only 'sqlite' and 'mysql' are supported", "sqlite");
  // The secret is read on every start; the usage text never shows its content.
  flags.String("db_dsn", dravik::config::GetSecret("db_dsn", kDefaultDSN),
               "DB connection string. eg '/path/filename.db' for sqlite or "
               "'user:pass@tcp(localhost:3306)/dbname' for mysql",
               kDefaultDSN);
  flags.String("log_file", "", "Path to log file. If empty, stdout will be used", "");
  flags.String("log_level", "info",
               "Log level. Available level names are:\n\t\tdisable\n\t\tfatal\n\t\terror\n\t\twarn\n\t\tinfo\n\t\tdebug\n",
               "info");
  flags.Bool("version", false, "Show version");

  std::vector<std::string> args(argv + 1, argv + argc);
  switch (flags.Parse(args)) {
    case dravik::config::ParseOutcome::Help:
      std::cerr << flags.Usage();
      return 0;
    case dravik::config::ParseOutcome::Error:
      std::cerr << flags.error() << "\n" << flags.Usage();
      return 2;
    case dravik::config::ParseOutcome::Ok:
      break;
  }

  if (flags.GetBool("version")) {
    std::cout << kVersion << "\n";
    return 0;
  }

  // A log that cannot be written would leave the service running blind.
  if (const std::string log_file = flags.Get("log_file"); !log_file.empty()) {
    if (auto why = dravik::log::OpenError(log_file); !why.empty())
      Fail("failed to open log file " + log_file + ": " + why);
  }

  const std::string db_type = flags.Get("db_type");
  const std::string db_dsn = flags.Get("db_dsn");
  if (db_type == "sqlite") {
    std::string dir = DataDir(dravik::db::SQLitePath(db_dsn));
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) Fail("failed to create data dir " + dir + ": " + ec.message());
  }

  std::string address = flags.Get("http_host") + ":" + flags.Get("http_port");
  initDB(db_type, db_dsn);

  StderrLine(std::string("dravik-cloud ") + kVersion + " is listening on " + address);
  auto cfg = dravik::http::NewConfig(address, flags.Get("log_file"), flags.Get("log_level"), kVersion);
  if (auto st = dravik::http::Listen(cfg, dravik::app::BuildRoutes()); !st) Fail(st.error().Message());

  dravik::log::Info("shut down");
  // Row writes stop before the database closes; queued and running jobs keep
  // the state their rows last showed. Runs are told to stop, and get a moment
  // to end so the process can exit normally; those still running are not
  // waited for.
  const bool jobs_ended = dravik::job::Shutdown(std::chrono::milliseconds(200));
  int status = 0;
  if (auto st = dravik::db::Get().Close(); !st) StderrLine("closing db error: " + st.error().Message());
  if (auto l = dravik::log::Get()) l->Flush();
  std::cout.flush();
  std::cerr.flush();
  // Handlers or job runs still blocked in a cloud call after the grace period
  // are not waited for: end without running destructors under them.
  if (dravik::http::SharedWorkers().Busy() > 0 || !jobs_ended) std::_Exit(status);
  return status;
}
