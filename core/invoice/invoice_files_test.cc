/*
 * Tests invoice saving end to end in temporary folders: the chosen output folder, the file name
 * taken from the stem, its content, atomic replacement, and which failures reach the log. The
 * SaveInvoiceData fixture points HOME at a temporary folder so saves land under Downloads/velmora
 * there, and writes the log into the temporary project folder. A last test checks that
 * replace_file_atomically keeps the old file when the folder cannot be written.
 */
#include "core/invoice/invoice_files.h"

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "core/process/atomic_file.h"
#include "core/testing/test_support.h"

namespace velmora {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

// A payload that passes validation unless paper_size is changed; the tests only vary the number
// and the paper size.
invoice::InvoiceSavePayload sample(std::string number, std::string paper_size = "A4") {
  invoice::InvoiceSavePayload payload;
  payload.paper_size = std::move(paper_size);
  payload.invoice.invoice_number = std::move(number);
  payload.invoice.client_company = "株式会社サンプル";
  payload.invoice.items = {{1, "設計", "", 3.0, 333.0}};
  return payload;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Members are built in declaration order, so home and project exist before home_env, paths and
// folder use them.
class SaveInvoiceData : public ::testing::Test {
 protected:
  TempDir home;
  TempDir project;
  ScopedEnv home_env{"HOME", home.path().string()};
  ProjectPaths paths{project / "core", project.path()};
  // With this setup the log file is project/voice.log, which the tests read back.
  VoiceLog log{project.path(), nullptr};
  fs::path folder = home / "Downloads/velmora";
};

TEST_F(SaveInvoiceData, WritesThePrettyJsonUnderTheStemAndLogsIt) {
  auto saved = save_invoice_data(paths, log, sample(" INV 2024/001 "));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  const auto expected_path = folder / "INV-2024-001.json";
  EXPECT_EQ(*saved, expected_path.string());
  EXPECT_EQ(read_file(expected_path), *invoice::invoice_json_text(sample(" INV 2024/001 ")));
  EXPECT_EQ(read_file(project / "voice.log"), "Invoice data saved: " + expected_path.string() + "\n");
}

// Both saves map to the same stem, so the second save replaces the first, and the listing shows no
// leftover temporary files beside it.
TEST_F(SaveInvoiceData, SavingAgainReplacesTheOneFileAndLeavesNoTemporaries) {
  ASSERT_TRUE(save_invoice_data(paths, log, sample("請求書")).has_value());
  auto changed = sample("請求書");
  changed.invoice.notes = "second";
  auto saved = save_invoice_data(paths, log, changed);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, (folder / "invoice-draft.json").string());
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"invoice-draft.json"});
  EXPECT_NE(read_file(folder / "invoice-draft.json").find("\"notes\": \"second\""), std::string::npos);
}

TEST_F(SaveInvoiceData, ValidationFailureIsLoggedAndWritesNothing) {
  // "Letter" fails validation, so the output folder is never created.
  auto saved = save_invoice_data(paths, log, sample("INV-1", "Letter"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "save_invoice_data validation failed: unsupported invoice paper size");
  EXPECT_EQ(read_file(project / "voice.log"), saved.error() + "\n");
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(SaveInvoiceData, FolderAndWriteFailuresAreReturnedUnlogged) {
  // A regular file named Downloads blocks creation of the folder under it, which gives ENOTDIR.
  testing::write_file(home / "Downloads", "a file where the folder should be");
  auto saved = save_invoice_data(paths, log, sample("INV-1"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "failed to create invoice output directory " + folder.string() +
                               ": Not a directory (os error 20)");

  fs::remove(home / "Downloads");
  // A directory named like the target makes the atomic replace fail with EISDIR and leaves that
  // directory in place.
  fs::create_directories(folder / "INV-1.json");  // a folder in the file's place
  saved = save_invoice_data(paths, log, sample("INV-1"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "failed to save invoice data " + (folder / "INV-1.json").string() +
                               ": Is a directory (os error 21)");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"INV-1.json"});
  // Neither failure is logged, so no log file is created.
  EXPECT_FALSE(fs::exists(project / "voice.log"));
}

TEST_F(SaveInvoiceData, WithoutHomeSavesInTheProjectFolder) {
  // Both an unset and an empty HOME fall back to the project folder.
  for (std::optional<std::string> value : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    ScopedEnv no_home("HOME", value);
    EXPECT_EQ(invoice_output_dir(paths), project / "saved-invoices");
  }
  ScopedEnv no_home("HOME", std::nullopt);
  auto saved = save_invoice_data(paths, log, sample("A-1"));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, (project / "saved-invoices/A-1.json").string());
}

TEST(ReplaceFileAtomically, KeepsTheOldFileWhenTheNewOneCannotBeWritten) {
  TempDir dir;
  testing::write_file(dir / "a.json", "old");
  ASSERT_TRUE(replace_file_atomically(dir / "a.json", "new").has_value());
  EXPECT_EQ(read_file(dir / "a.json"), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.json"});

  // Root ignores the folder's write permission, so the failure below could not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  ::chmod(dir.path().c_str(), 0555);
  auto replaced = replace_file_atomically(dir / "a.json", "newer");
  ::chmod(dir.path().c_str(), 0755);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error(), "Permission denied (os error 13)");
  EXPECT_EQ(read_file(dir / "a.json"), "new");
}

}  // namespace
}  // namespace velmora
