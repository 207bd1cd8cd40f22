/*
 * Tests project_paths, which takes a core folder path and yields the project directory as its
 * parent (a trailing slash is ignored), and fails with one fixed message when the path has no
 * parent.
 */
#include "core/env/project.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(ProjectPaths, ProjectDirectoryIsTheParentOfTheCoreFolder) {
  struct Case {
    const char* core;
    const char* project;
  };
  // The "/core" case shows the filesystem root is accepted as a project directory.
  const Case cases[] = {
      {"/opt/velmora/core", "/opt/velmora"},
      {"/opt/velmora/core/", "/opt/velmora"},
      {"/core", "/"},
  };
  for (const auto& c : cases) {
    auto paths = project_paths(c.core);
    ASSERT_TRUE(paths.has_value()) << c.core;
    EXPECT_EQ(paths->project_dir, std::filesystem::path(c.project)) << c.core;
    EXPECT_EQ(paths->core_source_dir.parent_path(), paths->project_dir) << c.core;
  }
}

TEST(ProjectPaths, FolderWithoutParentIsAnError) {
  // Each of these has no parent above it: the bare root, an empty path and a relative single name.
  for (const char* core : {"/", "", "core"}) {
    auto paths = project_paths(core);
    ASSERT_FALSE(paths.has_value()) << core;
    EXPECT_EQ(paths.error(), "failed to resolve project directory") << core;
  }
}

}  // namespace
}  // namespace velmora
