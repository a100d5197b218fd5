#include "log/rotating_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "log/log.h"
#include "../support/env_guard.h"

namespace dravik::log {
namespace {

namespace fs = std::filesystem;

class RotatingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("dravik-rot-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<fs::path> Backups() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename() != "service.log") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::string Gunzip(const fs::path& p) {
    gzFile f = gzopen(p.c_str(), "rb");
    std::string out;
    char buf[4096];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, n);
    gzclose(f);
    return out;
  }

  fs::path dir_;
};

TEST_F(RotatingFileTest, RotatesCompressesAndKeepsThree) {
  RotationLimits limits;
  limits.max_bytes = 100;
  {
    RotatingFile f(dir_ / "service.log", limits);
    for (int i = 0; i < 6; ++i) {
      f.Write(std::string(60, static_cast<char>('a' + i)) + "\n");
      f.Write(std::string(30, static_cast<char>('a' + i)) + "\n");
      f.WaitIdle();
    }
    f.Flush();
  }
  auto backups = Backups();
  ASSERT_EQ(backups.size(), 3u);
  for (const auto& b : backups) EXPECT_EQ(b.extension(), ".gz") << b;
  // The newest backup holds the lines written just before the last rotation.
  EXPECT_EQ(Gunzip(backups.back()), std::string(60, 'e') + "\n" + std::string(30, 'e') + "\n");
  std::ifstream cur(dir_ / "service.log");
  std::stringstream ss;
  ss << cur.rdbuf();
  EXPECT_EQ(ss.str(), std::string(60, 'f') + "\n" + std::string(30, 'f') + "\n");
}

TEST_F(RotatingFileTest, DropsBackupsOlderThanTheAgeLimit) {
  // An old backup left by an earlier run.
  auto old = dir_ / "service-2020-01-01T00-00-00.000.log.gz";
  std::ofstream(old) << "x";
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(29 * 24));
  RotationLimits limits;
  limits.max_bytes = 10;
  RotatingFile f(dir_ / "service.log", limits);
  f.Write("0123456789");
  f.Write("0123456789");
  f.WaitIdle();
  auto backups = Backups();
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_NE(backups[0], old);
}

TEST_F(RotatingFileTest, LeavesOtherFilesOfTheSameStemAlone) {
  // Files beside the log that share its stem but carry no rotation stamp are
  // neither deleted for their age nor counted among the kept backups.
  std::vector<fs::path> others = {dir_ / "service-access.log", dir_ / "service-2020.log.gz",
                                  dir_ / "service-2020-01-01T00-00-00.000-00.log.bak"};
  for (const auto& p : others) {
    std::ofstream(p) << "mine";
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(40 * 24));
  }
  RotationLimits limits;
  limits.max_bytes = 10;
  {
    RotatingFile f(dir_ / "service.log", limits);
    for (int i = 0; i < 5; ++i) {
      f.Write("0123456789");
      f.WaitIdle();
    }
  }
  for (const auto& p : others) EXPECT_TRUE(fs::exists(p)) << p;
  auto backups = Backups();
  EXPECT_EQ(std::count_if(backups.begin(), backups.end(), [](const fs::path& p) { return p.extension() == ".gz"; }) -
                1,  // "service-2020.log.gz" is one of the others
            3);
}

TEST_F(RotatingFileTest, AppendsToAnExistingFile) {
  std::ofstream(dir_ / "service.log") << "before\n";
  {
    RotatingFile f(dir_ / "service.log", RotationLimits{});
    f.Write("after\n");
  }
  std::ifstream in(dir_ / "service.log");
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "before\nafter\n");
}

TEST(LogLevels, NamesAndAliases) {
  struct Case {
    const char* name;
    Level level;
  } cases[] = {{"disable", Level::Disable}, {"disabled", Level::Disable}, {"FATAL", Level::Fatal},
               {"error", Level::Error},     {"warn", Level::Warn},         {"WARNING", Level::Warn},
               {"Info", Level::Info},       {"debug", Level::Debug},       {"verbose", Level::Disable},
               {"", Level::Disable}};
  for (const auto& c : cases) EXPECT_EQ(ParseLevel(c.name), c.level) << c.name;
}

TEST(LogTime, Rfc3339WithZoneOffset) {
  dravik::testing::EnvGuard tz("TZ", "UTC", ::tzset);
  EXPECT_EQ(Rfc3339Local(0), "1970-01-01T00:00:00Z");
  tz.Set("Asia/Kolkata");
  EXPECT_EQ(Rfc3339Local(0), "1970-01-01T05:30:00+05:30");
  tz.Set("America/New_York");
  EXPECT_EQ(Rfc3339Local(0), "1969-12-31T19:00:00-05:00");
}

}  // namespace
}  // namespace dravik::log
