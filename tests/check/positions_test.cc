#include "check/positions.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/os/file.h"
#include "support/tempdir.h"

namespace vostrel::check {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<PositionStore> OpenStore(const std::string& dir, bool writable = true) {
  return std::make_unique<PositionStore>(common::Directory::Open(dir, "state directory").value(), writable);
}

const PositionKey kOne{"/var/log/app.log", "host:1"};
const PositionKey kOneAndTwo{"/var/log/app.log", "host:1\nhost:2"};

// Checks {1}, then {1,2}, then {1} again on one file: the position of the
// first set, older than what {1,2} counted, must never come back.
TEST(PositionStore, OnePositionPerPathAndAnotherSetOfChecksNeverTakesIt) {
  testing::TempDir tmp;
  auto store = OpenStore(tmp.path());
  store->Save(PositionKind::kLogFile, kOne, {{"offset", "100"}});
  ASSERT_TRUE(store->Flush().has_value());
  store = OpenStore(tmp.path());
  store->Save(PositionKind::kLogFile, kOneAndTwo, {{"offset", "300"}});
  ASSERT_TRUE(store->Flush().has_value());

  store = OpenStore(tmp.path());
  auto back = store->Load(PositionKind::kLogFile, kOne);
  ASSERT_FALSE(back.has_value());
  EXPECT_NE(back.error().Message().find("holds the position of other checks on this path"), std::string::npos)
      << back.error().Message();
  auto same = store->Load(PositionKind::kLogFile, kOneAndTwo);
  ASSERT_TRUE(same.has_value() && same->has_value());
  EXPECT_EQ((**same).at("offset"), "300");
  // Another kind on the same path, and an unknown path, have none.
  EXPECT_FALSE(store->Load(PositionKind::kEventLog, kOne).value().has_value());
  EXPECT_FALSE(store->Load(PositionKind::kLogFile, PositionKey{"/other", "host:1"}).value().has_value());
  EXPECT_EQ(fs::directory_iterator(tmp.path())->path().filename(), "positions");
}

// Saves are gathered: nothing is written until the store is flushed, and a
// flush with nothing new writes nothing.
TEST(PositionStore, SavesAreWrittenTogetherAtAFlush) {
  testing::TempDir tmp;
  auto store = OpenStore(tmp.path());
  for (int i = 0; i < 1000; ++i) {
    store->Save(PositionKind::kLogFile, PositionKey{"/log/" + std::to_string(i), "h:1"},
                {{"offset", std::to_string(i)}});
  }
  EXPECT_FALSE(fs::exists(tmp.Join("positions")));
  ASSERT_TRUE(store->Flush().has_value());
  auto written = fs::last_write_time(tmp.Join("positions"));
  fs::last_write_time(tmp.Join("positions"), written - std::chrono::hours(1));
  store->Save(PositionKind::kLogFile, PositionKey{"/log/7", "h:1"}, {{"offset", "7"}});  // unchanged
  ASSERT_TRUE(store->Flush().has_value());
  EXPECT_EQ(fs::last_write_time(tmp.Join("positions")), written - std::chrono::hours(1));
  auto reread = OpenStore(tmp.path());
  EXPECT_EQ(reread->Load(PositionKind::kLogFile, PositionKey{"/log/999", "h:1"}).value().value().at("offset"), "999");
}

// The files of the version before (one per set of checks) are taken once:
// of two on one path the newer, and they are gone after the first write.
TEST(PositionStore, FilesOfTheEarlierVersionAreTakenOnceAndRemoved) {
  testing::TempDir tmp;
  auto legacy = [&](const std::string& name, const std::string& key, const std::string& offset) {
    std::string body = "vostrel positions 1\nkind logfile\nkey " + key + "\noffset " + offset + "\n";
    // The digest of the body, as that version wrote it.
    uint64_t h = 14695981039346656037ull;
    for (char c : body) {
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ull;
    }
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(h));
    tmp.Write(name, body + "check " + digest + "\n");
  };
  legacy("logfile-1.pos", "/var/log/app.log%0Ahost:1", "100");
  legacy("logfile-2.pos", "/var/log/app.log%0Ahost:1%0Ahost:2", "300");
  fs::last_write_time(tmp.Join("logfile-1.pos"),
                      fs::last_write_time(tmp.Join("logfile-2.pos")) - std::chrono::hours(1));

  auto trial = OpenStore(tmp.path(), false);
  EXPECT_EQ(trial->Load(PositionKind::kLogFile, kOneAndTwo).value().value().at("offset"), "300");
  EXPECT_FALSE(trial->Load(PositionKind::kLogFile, kOne).has_value());
  ASSERT_TRUE(trial->Flush().has_value());
  EXPECT_TRUE(fs::exists(tmp.Join("logfile-1.pos")));  // a trial removes nothing

  auto store = OpenStore(tmp.path());
  ASSERT_TRUE(store->Flush().has_value());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"positions"});
  EXPECT_EQ(OpenStore(tmp.path())->Load(PositionKind::kLogFile, kOneAndTwo).value().value().at("offset"), "300");
}

// A running agent holds its state directory: a second one is kept out.
TEST(PositionStore, TheStateDirectoryIsHeldByOneAgent) {
  testing::TempDir tmp;
  auto first = common::Directory::Open(tmp.path(), "state directory");
  auto second = common::Directory::Open(tmp.path(), "state directory");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->TryLock().value_or(false), true);
  EXPECT_EQ(second->TryLock().value_or(true), false);
  first->Close();
  EXPECT_EQ(second->TryLock().value_or(false), true);
}

// On a full file system a write fails: the file saved before goes, so that
// no start takes a position older than what was counted since; once there
// is room again the next write brings it back.
TEST(PositionStore, AFailedWriteRemovesTheStaleFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  testing::TempDir tmp;
  std::string dir = tmp.Join("small");
  fs::create_directory(dir);
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) GTEST_SKIP() << "cannot mount tmpfs here";
  struct Unmount {
    std::string dir;
    ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
  } unmount{dir};

  auto store = OpenStore(dir);
  store->Save(PositionKind::kLogFile, kOne, {{"offset", "100"}});
  ASSERT_TRUE(store->Flush().has_value());
  {
    std::ofstream filler(dir + "/filler", std::ios::binary);
    std::string block(4096, 'x');
    for (int i = 0; i < 64 && filler; ++i) filler << block;
  }
  store->Save(PositionKind::kLogFile, kOne, {{"offset", "200"}, {"padding", std::string(32 * 1024, 'p')}});
  auto failed = store->Flush();
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(fs::exists(dir + "/positions"));
  EXPECT_FALSE(fs::exists(dir + "/positions.new"));
  EXPECT_FALSE(OpenStore(dir, false)->Load(PositionKind::kLogFile, kOne).value().has_value());

  fs::remove(dir + "/filler");
  ASSERT_TRUE(store->Flush().has_value());
  EXPECT_EQ(OpenStore(dir, false)->Load(PositionKind::kLogFile, kOne).value().value().at("offset"), "200");
}

}  // namespace
}  // namespace vostrel::check
