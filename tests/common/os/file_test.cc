/*
 * Runs the file functions against real files: each test makes its own TempDir, builds paths in it
 * with JoinPath and checks what opening, appending, renaming, removing and listing leave behind.
 * Content is read back either through ReadAll, which uses an already open File, or through
 * ReadWholeFile, which starts from a path. Steps that later lines build on mostly use ASSERT,
 * which leaves the test at once, while independent observations use EXPECT.
 */
#include "common/os/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "support/tempdir.h"
#include "support/wine.h"

namespace vostrel::common {
namespace {

// The length collected so far is the next offset, so 21 bytes arrive as 7, 7 and 7 when each read
// fills the buffer, and a read of 0 then ends the loop.
std::string ReadAll(const File& f) {
  std::string out;
  char buf[7];  // small on purpose: reads at offsets across the content
  for (;;) {
    auto n = f.ReadAt(static_cast<int64_t>(out.size()), buf);
    EXPECT_TRUE(n.has_value());
    // A failed read must end the loop too: EXPECT_TRUE records it but does not return, and *n may
    // not be used without a value.
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

TEST(FileTest, AppendsAndReadsAtOffsetsOnANonAsciiPath) {
  testing::TempDir tmp;
  std::string path = JoinPath(tmp.path(), "žluťoučký kůň.log");
  {
    // This writer leaves scope before the path is opened again, so the second open meets a file
    // that already has content.
    auto w = File::OpenAppend(path);
    ASSERT_TRUE(w.has_value()) << w.error().Message();
    ASSERT_TRUE(w->Append("first line\n").has_value());
  }
  auto w = File::OpenAppend(path);  // appends after what is there
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE(w->Append("second ł\n").has_value());
  auto r = File::OpenRead(path);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(ReadAll(*r), "first line\nsecond ł\n");
  auto st = r->Stat();
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->regular);
  // Bytes, not characters: 11 for the first line and 10 for the second, where ł takes two in
  // UTF-8.
  EXPECT_EQ(st->size, 21);
  auto byPath = StatPath(path);
  ASSERT_TRUE(byPath.has_value());
  EXPECT_TRUE(byPath->exists);
  EXPECT_EQ(byPath->size, 21);
}

TEST(FileTest, OpenFilesDoNotStopRenamingOrDeleting) {
  testing::TempDir tmp;
  std::string path = JoinPath(tmp.path(), "app.log");
  std::string rotated = JoinPath(tmp.path(), "app.log.1");
  auto writer = File::OpenAppend(path);
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->Append("old\n").has_value());
  auto reader = File::OpenRead(path);
  ASSERT_TRUE(reader.has_value());

  // Rotation by another program while both are open.
  ASSERT_TRUE(RenameReplacing(path, rotated).has_value());
  EXPECT_FALSE(PathExists(path));
  // The reader was opened under the old name and has to keep reading the same file after the
  // rename.
  EXPECT_EQ(ReadAll(*reader), "old\n");
  // A rename must not pass for a deletion: the file lives on as app.log.1.
  EXPECT_FALSE(writer->Deleted());

  // Deleting a file the agent holds open.
  ASSERT_TRUE(RemoveFile(rotated).has_value());
  if (testing::UnderWine()) {
    std::cout << "wine does not report a pending delete; Deleted() is left to Windows\n";
  } else {
    EXPECT_TRUE(writer->Deleted());
  }
}

TEST(FileTest, RenameReplacesAnExistingFile) {
  testing::TempDir tmp;
  std::string a = JoinPath(tmp.path(), "a"), b = JoinPath(tmp.path(), "b");
  ASSERT_TRUE(File::OpenAppend(a)->Append("A").has_value());
  ASSERT_TRUE(File::OpenAppend(b)->Append("B").has_value());
  ASSERT_TRUE(RenameReplacing(a, b).has_value());
  // "A" alone shows that the old content of b was replaced. The fallback "?" turns a failed read
  // into a plain mismatch.
  EXPECT_EQ(ReadWholeFile(b).value_or("?"), "A");
  EXPECT_FALSE(PathExists(a));
}

TEST(FileTest, MissingThingsAreReportedWithTheirPath) {
  testing::TempDir tmp;
  std::string missing = JoinPath(tmp.path(), "none");
  // For StatPath a missing path is an answer, not an error: the call succeeds with exists false.
  // OpenRead and the calls after it need the thing itself, so they fail.
  auto st = StatPath(missing);
  ASSERT_TRUE(st.has_value());
  EXPECT_FALSE(st->exists);
  EXPECT_FALSE(PathExists(missing));
  auto r = File::OpenRead(missing);
  ASSERT_FALSE(r.has_value());
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // reason after it open.
  EXPECT_EQ(r.error().Message().rfind("open " + missing + ": ", 0), 0u) << r.error().Message();
  EXPECT_FALSE(ReadWholeFile(missing).has_value());
  EXPECT_FALSE(RemoveFile(missing).has_value());
  EXPECT_FALSE(ListDirectory(missing).has_value());
}

TEST(FileTest, MakesDirectoriesWithTheirParentsAndListsThem) {
  testing::TempDir tmp;
  std::string nested = JoinPath(JoinPath(JoinPath(tmp.path(), "new"), "sub"), "dir");
  ASSERT_TRUE(MakeDirectories(nested).has_value());
  ASSERT_TRUE(MakeDirectories(nested).has_value());  // existing is fine
  auto st = StatPath(nested);
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->directory);
  ASSERT_TRUE(File::OpenAppend(JoinPath(nested, "x.log")).has_value());
  ASSERT_TRUE(MakeDirectories(JoinPath(nested, "y")).has_value());
  auto names = ListDirectory(nested);
  ASSERT_TRUE(names.has_value());
  // The order of a listing is not relied on, so it is sorted before comparing. The entries are
  // bare names, without the directory in front.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"x.log", "y"}));

  // A file in the way is an error naming the part that failed.
  auto blocked = MakeDirectories(JoinPath(JoinPath(nested, "x.log"), "z"));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_NE(blocked.error().Message().find("x.log"), std::string::npos) << blocked.error().Message();
}

TEST(FileTest, MakesDirectoriesWithEitherSlash) {
  testing::TempDir tmp;
  // Absolute, with a drive letter on Windows; "/" separates on every system.
  std::string forward = tmp.path() + "/f1/f2/f3";
  for (char& c : forward) {
    if (c == '\\') c = '/';
  }
  ASSERT_TRUE(MakeDirectories(forward).has_value());
  EXPECT_TRUE(StatPath(forward)->directory);
  std::string native = JoinPath(JoinPath(tmp.path(), "n1"), "n2");
  ASSERT_TRUE(MakeDirectories(native).has_value());
  EXPECT_TRUE(StatPath(native)->directory);
}

// Log directories and log files deep in a tree: beyond Windows' classic
// 260-character limit every file operation still works.
TEST(FileTest, PathsLongerThanTwoHundredSixtyCharactersWork) {
  testing::TempDir tmp;
  std::string deep = tmp.path();
  // Each round adds a 40-character name, so only the whole path is long, not one of its parts.
  // From a 20-character directory, seven rounds of 41 with the separator give 307.
  for (int i = 0; deep.size() < 300; ++i) deep = JoinPath(deep, std::string(40, static_cast<char>('a' + i)));
  ASSERT_TRUE(MakeDirectories(deep).has_value());
  std::string path = JoinPath(deep, "vostrel.log");
  ASSERT_GT(path.size(), 300u);
  auto file = File::OpenAppend(path);
  ASSERT_TRUE(file.has_value()) << file.error().Message();
  ASSERT_TRUE(file->Append("line\r\n").has_value());
  auto st = StatPath(path);
  ASSERT_TRUE(st.has_value() && st->exists && st->regular);
  // Four letters, CR and LF: the bytes are stored as given, without line-end translation.
  EXPECT_EQ(st->size, 6);
  auto names = ListDirectory(deep);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, std::vector<std::string>{"vostrel.log"});
  ASSERT_TRUE(RenameReplacing(path, JoinPath(deep, "vostrel.2026-12-15.log")).has_value());
  auto read = File::OpenRead(JoinPath(deep, "vostrel.2026-12-15.log"));
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  EXPECT_TRUE(RemoveFile(JoinPath(deep, "vostrel.2026-12-15.log")).has_value());
}

}  // namespace
}  // namespace vostrel::common
