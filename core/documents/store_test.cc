/*
 * Exercises the document store against a temporary project, with HOME pointed into the same
 * temporary tree so exports stay inside it. Each test starts from a project whose core folder
 * exists and whose documents folder does not, and checks results through exact error texts, file
 * contents and the JSON form of the summaries. Write failures are produced by lowering the
 * process's file-size limit around a single save, and summary times are compared against stat of
 * the written file.
 */
#include "core/documents/store.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/speech/base64.h"
#include "core/testing/test_support.h"
#include "domain/document.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Creates the folder when missing and returns it, so a member initializer can both make and name
// it.
fs::path created(const fs::path& dir) {
  fs::create_directories(dir);
  return dir;
}

// The expected updatedAt text: whole seconds of the file's modification time, the same figure the
// store reports; a failed stat fails the test.
std::string mtime_of(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return std::to_string(st.st_mtim.tv_sec);
}

// Members are built in declaration order, so root_ exists before the others use its path; HOME
// points into the temporary tree for the whole test.
class DocumentStoreTest : public ::testing::Test {
 protected:
  TempDir root_;
  // Only the core folder is made here; the documents folder is left for the store to create.
  ProjectPaths paths_{created(root_ / "project" / "core"), root_ / "project"};
  fs::path documents_ = root_ / "project" / "documents";
  ScopedEnv home_{"HOME", (root_ / "home").string()};
};

// Titles in listing order, so a whole listing is compared in one assertion.
std::vector<std::string> titles(const std::vector<DocumentSummary>& summaries) {
  std::vector<std::string> out;
  for (const auto& s : summaries) out.push_back(s.title);
  return out;
}

// The first listing must create both the folder and the welcome document and give exactly one
// summary whose JSON is fixed apart from the time.
TEST_F(DocumentStoreTest, AFreshProjectListsTheWelcomeDocument) {
  auto listed = document_list(paths_);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  const fs::path welcome = documents_ / "welcome.md";
  EXPECT_EQ(read_file(welcome), document::kWelcomeMarkdown);
  EXPECT_EQ(to_json((*listed)[0]).dump(),
            R"({"id":"welcome","title":"ドキュメント編集メモ","relativePath":"documents/welcome.md",)"
            R"("layout":"SimpleArticleLayout","status":"draft","updatedAt":")" +
                mtime_of(welcome) + R"(","latestHistoryId":null})");

  // The welcome document is written only when missing.
  write_file(welcome, "# Mine\n");
  // A second listing must keep the edited welcome file and take its title from the new heading.
  listed = document_list(paths_);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(titles(*listed), std::vector<std::string>{"Mine"});
  EXPECT_EQ(read_file(welcome), "# Mine\n");
}

// One file per listing rule: upper-case extension, another extension, a bare ".md", a subfolder,
// and two equal titles for the stable sort.
TEST_F(DocumentStoreTest, ListsOnlyMdFilesOfTheFolderSortedByTitleBytes) {
  write_file(documents_ / "welcome.md", "---\ntitle: \"ようこそ\"\n---\n");
  write_file(documents_ / "b.md", "# b\n");
  write_file(documents_ / "upper.md", "# A\n");
  write_file(documents_ / "lower.md", "---\ntitle: a\n---\n");
  write_file(documents_ / "shouting.MD", "# skipped\n");
  write_file(documents_ / "notes.txt", "# skipped\n");
  write_file(documents_ / ".md", "# skipped: no extension\n");
  write_file(documents_ / "sub" / "inner.md", "# skipped: subfolder\n");
  write_file(documents_ / "same1.md", "# Same\n");
  write_file(documents_ / "same2.md", "# Same\n");

  auto listed = document_list(paths_);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // Byte order puts "A" before "Same" and the lower-case "a" and "b" after it, and the multibyte
  // title last because its first byte is above every ASCII byte.
  EXPECT_EQ(titles(*listed), (std::vector<std::string>{"A", "Same", "Same", "a", "b", "ようこそ"}));

  // Equal titles keep the folder's own order.
  std::vector<std::string> folder_order;
  // The expected order of the two "Same" files is taken from the filesystem's own listing rather
  // than assumed.
  for (const auto& entry : fs::directory_iterator(documents_)) {
    auto name = entry.path().filename().string();
    if (name.starts_with("same")) folder_order.push_back("documents/" + name);
  }
  EXPECT_EQ((std::vector<std::string>{(*listed)[1].relative_path, (*listed)[2].relative_path}), folder_order);
  // No documents/.jj exists here, so no summary may carry a history id.
  for (const auto& summary : *listed) EXPECT_EQ(summary.latest_history_id, std::nullopt) << summary.relative_path;
}

TEST_F(DocumentStoreTest, OneUnreadableDocumentFailsTheWholeListing) {
  // A byte that is not valid UTF-8 makes the read, and so the whole listing, fail.
  write_file(documents_ / "bad.md", "caf\xE9\n");
  auto listed = document_list(paths_);
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error(),
            "failed to read document " + (documents_ / "bad.md").string() + ": stream did not contain valid UTF-8");

  fs::remove(documents_ / "bad.md");
  // A folder whose name ends in .md is collected by the listing and fails only when read.
  fs::create_directories(documents_ / "folder.md");
  listed = document_list(paths_);
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error(),
            "failed to read document " + (documents_ / "folder.md").string() + ": Is a directory (os error 21)");
}

TEST_F(DocumentStoreTest, ListingFailsWhenTheDocumentsFolderIsAFile) {
  // A plain file where the folder belongs makes the first step of the listing fail.
  write_file(documents_, "not a folder");
  EXPECT_EQ(document_list(paths_).error(), "failed to create documents directory: File exists (os error 17)");
}

// Each bad path must be refused with the same text by the resolver, by read and by save, and none
// of them may create a file or folder.
TEST_F(DocumentStoreTest, PathRulesGuardEveryCommand) {
  struct Case {
    const char* path;
    const char* error;
  };
  const Case cases[] = {
      {"  ", "document path is required"},
      {"/tmp/a.md", "absolute document paths are not allowed"},
      {"../documents/a.md", "document path must be a simple relative path"},
      {"documents/../core/a.md", "document path must be a simple relative path"},
      {"./documents/a.md", "document path must be a simple relative path"},
      {"notes/a.md", "document path must be under documents/"},
      {"core/a.md", "document path must be under documents/"},
      {"documents/a.txt", "document path must end with .md"},
      {"documents/a.MD", "document path must end with .md"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_document_path(paths_.project_dir, c.path).error(), c.error) << c.path;
    EXPECT_EQ(document_read(paths_, c.path).error(), c.error) << c.path;
    EXPECT_EQ(document_save(paths_, c.path, "x").error(), c.error) << c.path;
  }
  // Nothing was written anywhere.
  EXPECT_FALSE(fs::exists(root_ / "project" / "documents"));
  EXPECT_FALSE(fs::exists(root_ / "documents"));
  EXPECT_FALSE(fs::exists(root_ / "project" / "core" / "a.md"));

  // Empty and "." components are dropped while deeper folders below documents are allowed.
  EXPECT_EQ(resolve_document_path(paths_.project_dir, "documents//./x.md").value(), documents_ / "x.md");
  EXPECT_EQ(resolve_document_path(paths_.project_dir, "documents/a/b.md").value(), documents_ / "a" / "b.md");
}

TEST_F(DocumentStoreTest, RelativeFormOfAnAbsolutePath) {
  EXPECT_EQ(path_to_relative(paths_.project_dir, documents_ / "a" / "b.md").value(), "documents/a/b.md");
  // Doubled slashes and "." in the absolute path vanish from the relative form; a file outside the
  // project has none.
  EXPECT_EQ(path_to_relative(paths_.project_dir, paths_.project_dir / "documents//./c.md").value(),
            "documents/c.md");
  EXPECT_EQ(path_to_relative(paths_.project_dir, root_ / "elsewhere" / "a.md").error(),
            "failed to normalize document path: prefix not found");
}

TEST_F(DocumentStoreTest, SaveWritesExactlyAndReadReturnsIt) {
  // CRLF line ends, a quoted title and trailing spaces must all survive the round trip byte for
  // byte.
  const std::string markdown = "---\r\ntitle: '計画'\r\nstatus: review\r\n---\r\n\r\n本文  \n";
  // Saving through "//" and "./" must still record the plain relativePath and create the plans
  // folder.
  auto saved = document_save(paths_, "documents//./plans/q1.md", markdown);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  const fs::path file = documents_ / "plans" / "q1.md";
  EXPECT_EQ(read_file(file), markdown);
  EXPECT_EQ(to_json(*saved).dump(),
            R"({"summary":{"id":"q1","title":"計画","relativePath":"documents/plans/q1.md",)"
            R"("layout":"SimpleArticleLayout","status":"review","updatedAt":")" +
                mtime_of(file) + R"(","latestHistoryId":null},"latestHistoryId":null})");

  auto read = document_read(paths_, "documents/plans/q1.md");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->markdown, markdown);
  // Read and save must report the same summary for unchanged content.
  EXPECT_EQ(read->summary, saved->summary);

  // Files in subfolders can be read and saved but are not listed.
  auto listed = document_list(paths_);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // The subfolder document is left out, so only the welcome document created by this listing
  // appears.
  EXPECT_EQ(titles(*listed), std::vector<std::string>{"ドキュメント編集メモ"});
}

TEST_F(DocumentStoreTest, ReadingAMissingOrBrokenDocumentFails) {
  EXPECT_EQ(document_read(paths_, "documents/none.md").error(),
            "failed to read document " + (documents_ / "none.md").string() + ": No such file or directory (os error 2)");
  // A lone 0xFF byte is not valid UTF-8, so the read fails with the decoder's message.
  write_file(documents_ / "bad.md", "\xFF");
  EXPECT_EQ(document_read(paths_, "documents/bad.md").error(),
            "failed to read document " + (documents_ / "bad.md").string() + ": stream did not contain valid UTF-8");
}

// Lowers the largest file this process may write, so a write past it fails
// as it would on a full disk, and restores it afterwards.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored first: with its default action a write past the limit would end the test
  // process, while ignored it makes the write fail instead. Only the soft limit is lowered, so it
  // can be raised back.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = previous_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // Puts back the saved limit and signal handler; copying is deleted so this runs only once per
  // lowering.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  sighandler_t previous_handler_ = SIG_DFL;
};

TEST_F(DocumentStoreTest, ASaveThatCannotFinishLeavesTheOldDocumentWhole) {
  const std::string old_version = "# 計画\n\n大事な本文\n";
  write_file(documents_ / "plan.md", old_version);
  // 64 KiB cannot be written under a 4096-byte limit, so the save must fail partway.
  const std::string larger(64 * 1024, 'x');

  std::expected<DocumentSaveResult, std::string> saved;
  {
    // The limit is scoped so it is lifted before the assertions read and list files.
    FileSizeLimit limit(4096);
    saved = document_save(paths_, "documents/plan.md", larger);
  }
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "failed to write document " + (documents_ / "plan.md").string() +
                               ": File too large (os error 27); the previous version was kept");
  EXPECT_EQ(read_file(documents_ / "plan.md"), old_version);
  // No temporary file is left beside it.
  std::vector<std::string> names;
  // A leftover temporary file would show up as a second name here.
  for (const auto& entry : fs::directory_iterator(documents_)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"plan.md"});

  // A new document that cannot be written does not claim an old version.
  {
    FileSizeLimit limit(4096);
    // A new file that cannot be written gets no "previous version" suffix and leaves nothing at
    // its path.
    saved = document_save(paths_, "documents/new.md", larger);
  }
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(),
            "failed to write document " + (documents_ / "new.md").string() + ": File too large (os error 27)");
  EXPECT_FALSE(fs::exists(documents_ / "new.md"));
}

TEST_F(DocumentStoreTest, ExportWritesToTheDownloadsFolder) {
  const fs::path folder = root_ / "home" / "Downloads" / "velmora";
  // The surrounding spaces are trimmed from the name, and the returned path is the written file.
  auto written = document_save_export_file(paths_, {" report.pdf ", encode_base64("%PDF-1.4 first")});
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written, (folder / "report.pdf").string());
  EXPECT_EQ(read_file(folder / "report.pdf"), "%PDF-1.4 first");

  // A second export of the same name replaces the first, and bytes including NUL pass through
  // unchanged.
  written = document_save_export_file(paths_, {"report.pdf", encode_base64(std::string("\0\xFF", 2))});
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(read_file(folder / "report.pdf"), std::string("\0\xFF", 2));

  for (const char* name : {"notes.md", "memo.docx"}) {
    // Empty content still creates a file, for each allowed extension.
    EXPECT_TRUE(document_save_export_file(paths_, {name, ""}).has_value()) << name;
    EXPECT_TRUE(fs::exists(folder / name)) << name;
  }
}

TEST_F(DocumentStoreTest, ExportWithoutHomeGoesToTheProjectsSavedDocuments) {
  // With HOME unset the export goes to the project's saved-documents folder.
  ScopedEnv no_home("HOME", std::nullopt);
  auto written = document_save_export_file(paths_, {"a.md", encode_base64("# a\n")});
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written, (paths_.project_dir / "saved-documents" / "a.md").string());
  EXPECT_EQ(read_file(paths_.project_dir / "saved-documents" / "a.md"), "# a\n");
}

TEST_F(DocumentStoreTest, ExportRefusals) {
  struct Case {
    const char* name;
    const char* content;
    std::string error;
  };
  const Case cases[] = {
      {" \u3000", "", "export file name is required"},
      {"a/report.pdf", "", "export file name must not include directories"},
      {"../report.pdf", "", "export file name must not include directories"},
      {"/tmp/report.pdf", "", "export file name must not include directories"},
      {"..", "", "export file name must not include directories"},
      {"report.PDF", "", "export file extension must be md, docx, or pdf"},
      {"report.txt", "", "export file extension must be md, docx, or pdf"},
      {"report", "", "export file extension must be md, docx, or pdf"},
      {".pdf", "", "export file extension must be md, docx, or pdf"},
      {"report.pdf", "not base64!", "failed to decode export file: ..."},
  };
  for (const auto& c : cases) {
    auto written = document_save_export_file(paths_, {c.name, c.content});
    ASSERT_FALSE(written.has_value()) << c.name;
    if (c.error.ends_with("...")) {
      EXPECT_TRUE(written.error().starts_with(c.error.substr(0, c.error.size() - 3))) << written.error();
    } else {
      EXPECT_EQ(written.error(), c.error) << c.name;
    }
  }
  // Every refusal happens before the export folder is created, so Downloads never appears.
  EXPECT_FALSE(fs::exists(root_ / "home" / "Downloads"));
}

}  // namespace
}  // namespace velmora
