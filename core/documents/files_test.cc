/*
 * Checks the file helpers inside a temporary folder. replace_file is tested on new, emptied,
 * permission-carrying and symlinked targets, and on a missing folder. create_dir_all is tested on
 * nested, existing and file-blocked paths, and the two readers on non-UTF-8 and missing files.
 * Error texts are compared whole, so they pin the "description (os error N)" wording.
 */
#include "core/documents/files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/testing/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Sorts the names so that results don't depend on the order the directory iterator returns. A
// temporary file left behind by replace_file would show up as an extra name.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplaceFile, WritesNewAndReplacesOldFilesLeavingNoTemporaryFile) {
  TempDir dir;
  ASSERT_TRUE(replace_file(dir / "a.md", "first").has_value());
  EXPECT_EQ(read_file(dir / "a.md"), "first");
  // Empty content must still succeed and leave the file with nothing in it.
  ASSERT_TRUE(replace_file(dir / "a.md", "").has_value());
  EXPECT_EQ(read_file(dir / "a.md"), "");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.md"});
}

TEST(ReplaceFile, KeepsThePermissionBitsOfTheFileItReplaces) {
  TempDir dir;
  write_file(dir / "a.md", "old");
  ASSERT_EQ(::chmod((dir / "a.md").c_str(), 0640), 0);
  ASSERT_TRUE(replace_file(dir / "a.md", "new").has_value());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a.md").c_str(), &st), 0);
  // Masks off the file-type bits so that only the permission bits, 0640 here, are compared.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(ReplaceFile, ReplacesTheTargetOfASymbolicLinkAndKeepsTheLink) {
  TempDir dir;
  write_file(dir / "elsewhere" / "real.md", "old");
  fs::create_directories(dir / "documents");
  // The link target is relative to the link's own folder, so it resolves to elsewhere/real.md.
  fs::create_symlink("../elsewhere/real.md", dir / "documents" / "link.md");
  ASSERT_TRUE(replace_file(dir / "documents" / "link.md", "new").has_value());
  EXPECT_TRUE(fs::is_symlink(dir / "documents" / "link.md"));
  EXPECT_EQ(read_file(dir / "elsewhere" / "real.md"), "new");
  // Only real.md is left in the target's folder, so the temporary file was made beside the real
  // file and renamed over it.
  EXPECT_EQ(names_in(dir / "elsewhere"), std::vector<std::string>{"real.md"});
}

TEST(ReplaceFile, FailsWithTheSystemErrorWhenTheFolderIsMissing) {
  TempDir dir;
  auto written = replace_file(dir / "missing" / "a.md", "x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "No such file or directory (os error 2)");
}

TEST(CreateDirAll, CreatesParentsAcceptsFoldersAndRefusesFiles) {
  TempDir dir;
  ASSERT_TRUE(create_dir_all(dir / "a" / "b" / "c").has_value());
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  EXPECT_TRUE(create_dir_all(dir / "a" / "b").has_value());
  write_file(dir / "file", "");
  EXPECT_EQ(create_dir_all(dir / "file").error(), "File exists (os error 17)");
  // A path below a regular file fails with error 20, not with the error 17 that the file itself
  // gives.
  EXPECT_EQ(create_dir_all(dir / "file" / "sub").error(), "Not a directory (os error 20)");
}

TEST(ReadTextFile, RefusesBytesThatAreNotUtf8) {
  TempDir dir;
  write_file(dir / "a.md", "ok\xFF");
  EXPECT_EQ(read_text_file(dir / "a.md").error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_file_bytes(dir / "a.md").value(), "ok\xFF");
  EXPECT_EQ(read_text_file(dir / "none.md").error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velmora
