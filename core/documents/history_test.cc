// History through the `jj` stand-in of test/jj (git underneath), wrapped in a
// script that records every command line the core runs.

#include "core/documents/history.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/documents/store.h"
#include "core/testing/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using document::HistoryEntry;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using testing::write_script;

// Creates the folder and its parents and returns it, so fixture members can start with paths that
// already exist.
fs::path created(const fs::path& dir) {
  fs::create_directories(dir);
  return dir;
}

// Returns the inode so a test can tell a file left in place from one replaced by a rename; a stat
// failure is reported as a test failure.
ino_t inode_of(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return st.st_ino;
}

// Fixture with a project under a temporary root, HOME pointed into that root, and a PATH whose
// first folder holds a recording jj script.
class DocumentHistoryTest : public ::testing::Test {
 protected:
  // Each run is logged as one line of its arguments, then handed on.
  DocumentHistoryTest() { wrap_standin(""); }

  // Replaces the recording wrapper with one that runs `shell` first.
  void wrap_standin(const std::string& shell) {
    // The script appends all its arguments as one line to the calls file, runs `shell`, then execs
    // the jj in VELMORA_JJ_STANDIN_DIR with the same arguments. Exit status and output therefore
    // come from that program unless `shell` exits first.
    write_script(bin_ / "jj", "printf '%s\\n' \"$*\" >>'" + calls_file().string() + "'\n" + shell +
                                  "\nexec '" VELMORA_JJ_STANDIN_DIR "/jj' \"$@\"\n");
  }

  [[nodiscard]] fs::path calls_file() const { return root_ / "jj-calls.txt"; }
  // The command lines run since the last call, one per line.
  std::string take_calls() {
    // Removing the file resets the record, so the next call returns only later runs; when nothing
    // ran, the tests expect an empty string.
    std::string calls = read_file(calls_file());
    fs::remove(calls_file());
    return calls;
  }

  void save(const std::string& markdown) {
    auto saved = document_save(paths_, "documents/notes.md", markdown);
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }

  // Returns the checkpoint id, or "" after flagging a failure or when no id was printed, so the
  // test's later steps still run.
  std::string checkpoint(const std::optional<std::string>& message) {
    auto id = document_create_history_checkpoint(paths_, "documents/notes.md", message);
    EXPECT_TRUE(id.has_value()) << id.error();
    if (!id || !id->has_value()) return "";
    return **id;
  }

  TempDir root_;
  // Documents are resolved under root/project/documents, the same folder held in documents_.
  ProjectPaths paths_{created(root_ / "project" / "core"), root_ / "project"};
  fs::path documents_ = root_ / "project" / "documents";
  fs::path bin_ = created(root_ / "bin");
  // bin_ comes first, so the recording script is the jj found; the system folders stay for the
  // shell tools the script uses.
  ScopedEnv path_{"PATH", bin_.string() + ":/usr/bin:/bin"};
  ScopedEnv home_{"HOME", created(root_ / "home").string()};
};

// Must match kLogEntryTemplate in history.cc character for character, because the recorded command
// line is compared as text.
constexpr const char* kEntryTemplate = R"(change_id.short() ++ "\t" ++ description.first_line() ++ "\n")";

// With no checkpoint there is no documents/.jj, so history and read both finish without running
// jj.
TEST_F(DocumentHistoryTest, WithoutARepositoryTheHistoryIsEmptyAndNothingRuns) {
  save("# Notes\n");
  auto history = document_history(paths_, "documents/notes.md");
  ASSERT_TRUE(history.has_value()) << history.error();
  EXPECT_TRUE(history->empty());
  auto read = document_read(paths_, "documents/notes.md");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->summary.latest_history_id, std::nullopt);
  EXPECT_EQ(take_calls(), "");
}

TEST_F(DocumentHistoryTest, CheckpointsAreListedNewestFirstByTheirCommandLines) {
  save("first version\n");
  const std::string first = checkpoint("  first  ");
  // Short change ids are expected to be 12 characters.
  EXPECT_EQ(first.size(), 12u) << first;
  // The first checkpoint shows the full order: init, track, describe with the trimmed message, id
  // lookup, then new.
  EXPECT_EQ(take_calls(),
            "git init .\n"
            "file track notes.md\n"
            "describe -m first\n"
            "log -r @ --no-graph --color never -T change_id.short()\n"
            "new\n");

  save("second version\n");
  // With a repository, saving looks up the file's newest change once.
  EXPECT_EQ(take_calls(), "log --no-graph --color never -n 1 -T change_id.short() -- notes.md\n");
  const std::string second = checkpoint(std::nullopt);
  EXPECT_NE(second, first);
  EXPECT_EQ(take_calls(),
            "file track notes.md\n"
            "describe -m Save document documents/notes.md\n"
            "log -r @ --no-graph --color never -T change_id.short()\n"
            "new\n");
  save("third version\n");
  // The message "  " trims to nothing and gets the default description, as the expected history
  // shows.
  const std::string third = checkpoint("  ");
  take_calls();

  auto history = document_history(paths_, "documents/notes.md");
  ASSERT_TRUE(history.has_value()) << history.error();
  // Newest first: the third checkpoint comes before the second and the first.
  std::vector<HistoryEntry> expected = {{third, "Save document documents/notes.md"},
                                        {second, "Save document documents/notes.md"},
                                        {first, "first"}};
  EXPECT_EQ(*history, expected);
  EXPECT_EQ(take_calls(), std::string("log --no-graph --color never -n 24 -T ") + kEntryTemplate + " -- notes.md\n");

  // Summaries now carry the newest change of the file.
  auto read = document_read(paths_, "documents/notes.md");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->summary.latest_history_id, third);
  EXPECT_EQ(take_calls(), "log --no-graph --color never -n 1 -T change_id.short() -- notes.md\n");
  auto listed = document_list(paths_);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  for (const auto& summary : *listed) {
    if (summary.relative_path == "documents/notes.md") {
      EXPECT_EQ(summary.latest_history_id, third);
    }
  }
}

// Each history is filtered by its own path, so the notes-only change doesn't appear for
// a/other.md, and a path never saved gets an empty list.
TEST_F(DocumentHistoryTest, OtherDocumentsHistoryIsSeparate) {
  save("notes\n");
  checkpoint("notes only");
  ASSERT_TRUE(document_save(paths_, "documents/a/other.md", "other\n").has_value());
  auto other = document_create_history_checkpoint(paths_, "documents/a/other.md", "other");
  ASSERT_TRUE(other.has_value() && other->has_value());
  take_calls();

  auto history = document_history(paths_, "documents/a/other.md");
  ASSERT_TRUE(history.has_value()) << history.error();
  EXPECT_EQ(*history, (std::vector<HistoryEntry>{{**other, "other"}}));
  EXPECT_EQ(take_calls(), std::string("log --no-graph --color never -n 24 -T ") + kEntryTemplate + " -- a/other.md\n");
  EXPECT_EQ(document_history(paths_, "documents/never.md").value(), std::vector<HistoryEntry>{});
}

TEST_F(DocumentHistoryTest, RestoreWritesTheOldContentAndNamesTheChange) {
  save("first version\n");
  const std::string first = checkpoint("first");
  save("second version\n");
  const std::string second = checkpoint("second");
  take_calls();

  // The id is passed with spaces around it to show it is trimmed before use.
  auto restored = document_restore_history(paths_, {"documents/notes.md", " " + first + " "});
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(restored->markdown, "first version\n");
  EXPECT_EQ(read_file(documents_ / "notes.md"), "first version\n");
  EXPECT_EQ(restored->summary.relative_path, "documents/notes.md");
  EXPECT_EQ(restored->summary.latest_history_id, first);
  EXPECT_TRUE(take_calls().starts_with("file show -r " + first + " notes.md\n"));

  // Content that already matches is not written again.
  const ino_t before = inode_of(documents_ / "notes.md");
  restored = document_restore_history(paths_, {"documents/notes.md", first});
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(inode_of(documents_ / "notes.md"), before);
  EXPECT_EQ(restored->summary.latest_history_id, first);

  // A document missing from the folder is written from history.
  fs::remove(documents_ / "notes.md");
  restored = document_restore_history(paths_, {"documents/notes.md", second});
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(read_file(documents_ / "notes.md"), "second version\n");
}

TEST_F(DocumentHistoryTest, AnInvalidHistoryIdRunsNothing) {
  save("x\n");
  checkpoint("x");
  take_calls();
  // Each malformed id is refused with the same message, and the empty calls record shows this
  // happens before jj runs.
  for (const char* id : {"abc", "abc def", "abc;rm", "  ", "$(touch pwned)", "../../etc"}) {
    auto restored = document_restore_history(paths_, {"documents/notes.md", id});
    ASSERT_FALSE(restored.has_value()) << id;
    EXPECT_EQ(restored.error(), "history id is invalid") << id;
  }
  EXPECT_EQ(take_calls(), "");
  // The path is checked first.
  EXPECT_EQ(document_restore_history(paths_, {"/etc/passwd", "abc"}).error(), "absolute document paths are not allowed");
}

TEST_F(DocumentHistoryTest, FailuresOfTheToolAreReportedWithItsOutput) {
  save("x\n");
  const std::string id = checkpoint("x");

  // A failing jj file show reports its own output after the "jj file show failed: " prefix.
  auto unknown = document_restore_history(paths_, {"documents/notes.md", "kkkkkkkkkkkk"});
  EXPECT_EQ(unknown.error(), "jj file show failed: Error: Revision `kkkkkkkkkkkk` doesn't exist");
  auto no_path = document_restore_history(paths_, {"documents/other.md", id});
  EXPECT_EQ(no_path.error(), "jj file show failed: Error: No such path: other.md");

  // Makes describe print on both streams and fail. The error joins stdout then stderr and trims
  // only the ends, so the inner newline and the space before "Error" stay.
  wrap_standin(R"(if [ "$1" = describe ]; then echo 'out line'; echo ' Error: locked ' >&2; exit 1; fi)");
  auto described = document_create_history_checkpoint(paths_, "documents/notes.md", "y");
  EXPECT_EQ(described.error(), "jj describe -m y failed: out line\n Error: locked");

  // With log failing, checkpoint and history both report it in jj_log's wording, while
  // document_read still succeeds but has no id.
  wrap_standin(R"(if [ "$1" = log ]; then echo 'Error: broken' >&2; exit 3; fi)");
  EXPECT_EQ(document_create_history_checkpoint(paths_, "documents/notes.md", "y").error(),
            "jj log failed: Error: broken");
  EXPECT_EQ(document_history(paths_, "documents/notes.md").error(), "jj log failed: Error: broken");
  // A failed lookup only leaves the summary without an id.
  EXPECT_EQ(document_read(paths_, "documents/notes.md").value().summary.latest_history_id, std::nullopt);

  // A failed track does not stop the checkpoint.
  wrap_standin(R"(if [ "$1" = file ]; then exit 1; fi)");
  EXPECT_TRUE(document_create_history_checkpoint(paths_, "documents/notes.md", "z").has_value());
}

TEST_F(DocumentHistoryTest, WithoutTheToolOnThePath) {
  // PATH holds only an empty folder, so jj can't start and each error begins "failed to run jj".
  ScopedEnv no_tool("PATH", created(root_ / "empty-bin").string());
  save("x\n");
  EXPECT_EQ(document_create_history_checkpoint(paths_, "documents/notes.md", "x").error(),
            "failed to run jj git init .: No such file or directory (os error 2)");
  // Creating documents/.jj by hand gets history past the repository check, so it really tries to
  // run jj.
  fs::create_directories(documents_ / ".jj");
  EXPECT_EQ(document_history(paths_, "documents/notes.md").error(),
            "failed to run jj log: No such file or directory (os error 2)");
  // "abcd" passes the id check here, so the failure comes from starting jj.
  EXPECT_EQ(document_restore_history(paths_, {"documents/notes.md", "abcd"}).error(),
            "failed to run jj file show: No such file or directory (os error 2)");
  EXPECT_EQ(document_read(paths_, "documents/notes.md").value().summary.latest_history_id, std::nullopt);
}

// The checkpointed bytes hold 0xFF right after "ok", at index 2. Restoring them fails, and the
// current file must stay unchanged.
TEST_F(DocumentHistoryTest, RestoredBytesMustBeUtf8) {
  write_file(documents_ / "notes.md", "ok\xFFno");
  const std::string id = checkpoint("binary");
  write_file(documents_ / "notes.md", "current\n");
  auto restored = document_restore_history(paths_, {"documents/notes.md", id});
  EXPECT_EQ(restored.error(), "restored document is not valid UTF-8: invalid utf-8 sequence from index 2");
  EXPECT_EQ(read_file(documents_ / "notes.md"), "current\n");
}

}  // namespace
}  // namespace velmora
