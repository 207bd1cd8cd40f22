// Runs the real program, headless, as a script or a power user would.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/process/child_process.h"
#include "core/process/line_reader.h"
#include "core/testing/local_http_server.h"
#include "core/testing/test_support.h"

namespace velmora {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// exit_code is -1 when the program did not exit normally, for example when a signal ended it.
struct ProgramRun {
  int exit_code;
  std::string out;
  std::string err;
};

// Runs the program from a clean working folder with a minimal environment: no
// API key, no `bws` on PATH, HOME in a temp folder. `env` adds variables.
ProgramRun run_program(const TempDir& dir, const std::string& args, const std::string& env = "",
                const std::string& stdin_text = "") {
  // Stdin is always redirected from a file, empty by default, so the program never reads the test
  // runner's own stdin.
  write_file(dir / "stdin.txt", stdin_text);
  // env -i clears the environment, so only PATH, HOME and the extra variables reach the program;
  // HOME in the temp folder is why saved files appear under dir/Downloads/velmora.
  std::string command = "cd '" + dir.path().string() + "' && env -i PATH=/usr/bin:/bin HOME='" +
                        dir.path().string() + "' " + env + " '" VELMORA_VOICE_BINARY "' " + args +
                        " <stdin.txt >stdout.txt 2>stderr.txt";
  int status = std::system(command.c_str());
  // WIFEXITED and WEXITSTATUS decode the wait status that std::system returns on POSIX.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(dir / "stdout.txt"), read_file(dir / "stderr.txt")};
}

// The voice log is in the fixed test project folder, shared by every run, so checks search it for
// a line rather than comparing the whole file.
std::string voice_log() { return read_file(std::filesystem::path(VELMORA_TEST_PROJECT_DIR) / "voice.log"); }

// The local parser's answer for the two-sentence input used by the extract_todos fallback test and
// the stdio test; each draft has score 50, artifactKind none and no steps.
constexpr const char* kFallbackDrafts =
    R"([{"title":"明日までに資料を作る","sourceText":"明日までに資料を作る","dueHint":null,"agentAssistScore":50,)"
    R"("artifactKind":"none","executionSteps":[]},)"
    R"({"title":"田中さんに電話する","sourceText":"田中さんに電話する","dueHint":null,"agentAssistScore":50,)"
    R"("artifactKind":"none","executionSteps":[]}])";

TEST(Call, PrintsTheResultAndExitsZero) {
  TempDir dir;
  ProgramRun run = run_program(dir, R"(call log_transcript '{"text":"headless call"}')");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // log_transcript answers null, printed as the line null; the log line proves the body ran.
  EXPECT_EQ(run.out, "null\n");
  EXPECT_NE(voice_log().find("Transcript: headless call\n"), std::string::npos);
}

TEST(Call, UsageErrorsExitTwo) {
  struct Case {
    const char* args;
    const char* err;
  };
  // Each case fails before any body runs: an unknown name, a missing key, a wrong type, and
  // argument text that is not JSON or not an object. All exit 2 with nothing on stdout.
  const Case cases[] = {
      {"call no_such_command", "command no_such_command not found\n"},
      {"call log_transcript '{}'", "command log_transcript missing required key text\n"},
      {R"(call log_transcript '{"text":1}')",
       "invalid args `text` for command `log_transcript`: invalid type: integer `1`, expected a string\n"},
      {"call log_transcript 'not json'",
       "invalid arguments for command log_transcript: expected one JSON object\n"},
      {"call log_transcript '[1]'", "invalid arguments for command log_transcript: expected one JSON object\n"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    ProgramRun run = run_program(dir, c.args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(Call, DesktopCommandsFailWithoutADesktop) {
  struct Case {
    const char* args;
    const char* err;
  };
  // These reach their bodies and fail there, so they exit 1; the capitalised values are refused,
  // so status words and shortcuts are matched case-sensitively.
  const Case cases[] = {
      {R"(call set_transcript_status '{"status":"idle"}')", "menu bar icon was not found\n"},
      {R"(call set_transcript_status '{"status":"Listening"}')", "unsupported transcript status: Listening\n"},
      {R"(call set_voice_shortcut '{"shortcut":"control-space"}')",
       "failed to register global shortcut: no desktop session: global shortcuts need the window app\n"},
      {R"(call set_voice_shortcut '{"shortcut":"Control-Space"}')", "unsupported voice shortcut: Control-Space\n"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    ProgramRun run = run_program(dir, c.args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(Call, SaveInvoiceDataWritesTheFileAndNamesIt) {
  nlohmann::ordered_json invoice = nlohmann::ordered_json::object();
  // Every string field starts empty so only the fields under test vary; notes is left out here, so
  // the first run fails decoding.
  for (const char* key : {"invoiceNumber", "issueDate", "dueDate", "clientCompany", "clientDepartment",
                          "clientContact", "clientPostalCode", "clientAddress", "issuerCompany",
                          "issuerRegistrationNumber", "issuerRepresentative", "issuerPostalCode", "issuerAddress",
                          "issuerEmail", "issuerPhone", "bankName", "bankBranch", "bankAccountType",
                          "bankAccountNumber", "bankAccountHolder"}) {
    invoice[key] = "";
  }
  invoice["invoiceNumber"] = "INV 2024/001";
  invoice["items"] = nlohmann::ordered_json::parse(R"([{"id":1,"name":"設計","description":"","quantity":3,"unitPrice":333}])");
  nlohmann::ordered_json args = {{"payload", {{"paperSize", "A4"}, {"selectedTemplateId", "standard"}, {"invoice", invoice}}}};

  TempDir dir;
  ProgramRun missing = run_program(dir, "call save_invoice_data '" + args.dump() + "'");
  EXPECT_EQ(missing.exit_code, 2);
  // A missing field inside the struct is an argument error (exit 2) naming both the command key
  // payload and the field.
  EXPECT_EQ(missing.err, "invalid args `payload` for command `save_invoice_data`: missing field `notes`\n");

  args["payload"]["invoice"]["notes"] = "";
  ProgramRun run = run_program(dir, "call save_invoice_data '" + args.dump() + "'");
  // The space and the slash of the invoice number both become hyphens in the file name.
  const auto path = dir / "Downloads/velmora/INV-2024-001.json";
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "\"" + path.string() + "\"\n");
  // The saved JSON writes the integer quantity and price as floating point, 3 as 3.0 and 333 as
  // 333.0, and leaves out selectedTemplateId.
  EXPECT_NE(read_file(path).find("\"quantity\": 3.0,\n        \"unitPrice\": 333.0"), std::string::npos);
  EXPECT_EQ(read_file(path).find("selectedTemplateId"), std::string::npos);
}

TEST(Call, ExtractTodosWithoutAnyKeyFallsBackToTheLocalParser) {
  TempDir dir;
  ProgramRun run = run_program(dir, R"(call extract_todos '{"text":"えっと、明日までに資料を作る。田中さんに電話する"}')");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // With no key in the environment the model route fails, yet the call still exits 0 with the
  // local parser's drafts on stdout and the reason on stderr.
  EXPECT_EQ(run.out, std::string(kFallbackDrafts) + "\n");
  EXPECT_NE(run.err.find("extract_todos fell back to local parser: failed to run bws: "), std::string::npos)
      << run.err;
}

TEST(Call, ExtractTodosReturnsTheModelsDrafts) {
  testing::LocalHttpServer model;
  const std::string answer =
      R"({"todos":[{"title":"見積書を送る","sourceText":"田中さんへ見積書を送る","dueHint":"明日まで","agentAssistScore":90},)"
      R"({"title":"請求書を作る","sourceText":"三月分の請求書","dueHint":null,"agentAssistScore":120}]})";
  nlohmann::json completion = {{"choices", {{{"message", {{"role", "assistant"}, {"content", answer}}}}}}};
  // One canned completion; the second draft has score 120, and neither draft carries artifactKind
  // or steps.
  model.enqueue({200, {{"Content-Type", "application/json"}}, completion.dump()});

  TempDir dir;
  ProgramRun run = run_program(dir, R"(call extract_todos '{"text":"明日までに田中さんへ見積書を送る"}')",
                               "CEREBRAS_API_KEY=test-key NO_PROXY='*' CEREBRAS_API_BASE_URL=" + model.base_url());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The answer comes back processed: score 120 is capped at 100, each draft gets an artifactKind,
  // and the invoice draft gets four fixed execution steps.
  EXPECT_EQ(run.out,
            R"([{"title":"見積書を送る","sourceText":"田中さんへ見積書を送る","dueHint":"明日まで","agentAssistScore":90,)"
            R"("artifactKind":"none","executionSteps":[]},)"
            R"({"title":"請求書を作る","sourceText":"三月分の請求書","dueHint":null,"agentAssistScore":100,)"
            R"("artifactKind":"invoice","executionSteps":[{"id":"select-template","title":"テンプレートを選択する"},)"
            R"({"id":"enter-data","title":"データを入力する"},{"id":"review-preview","title":"出力前にプレビューを確認"},)"
            R"({"id":"export","title":"出力する"}]}])"
            "\n");
  auto requests = model.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  // Exactly one request goes to the chat completions path, with the key from the environment as a
  // bearer token.
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer test-key");
}

TEST(Call, DocumentCommandsDecodeTheirArgumentsAndAnswerWithTheFeaturesWords) {
  struct Case {
    const char* args;
    int exit_code;
    const char* err;
  };
  // The cases mix decoding errors (exit 2) with errors from the document features (exit 1), so
  // each message can be traced to the layer that produced it.
  const Case cases[] = {
      {R"(call document_read '{"relativePath":"../x.md"}')", 1, "document path must be a simple relative path\n"},
      {R"(call document_save '{"relativePath":"documents/a.md"}')", 2,
       "command document_save missing required key markdown\n"},
      {R"(call document_history '{"relativePath":"/etc/a.md"}')", 1, "absolute document paths are not allowed\n"},
      {R"(call document_create_history_checkpoint '{"relativePath":"notes/a.md"}')", 1,
       "document path must be under documents/\n"},
      {R"(call document_restore_history '{"request":{"relativePath":"documents/a.md"}}')", 2,
       "invalid args `request` for command `document_restore_history`: missing field `historyId`\n"},
      {R"(call document_restore_history '{"request":{"relativePath":"documents/a.md","historyId":"a;b"}}')", 1,
       "history id is invalid\n"},
      {R"(call document_generate_patch '{"request":{"selectedMarkdown":" ","instruction":"x"}}')", 1,
       "編集する文書が空です\n"},
      {R"(call document_save_export_file '{"payload":{"fileName":"a.exe","contentBase64":""}}')", 1,
       "export file extension must be md, docx, or pdf\n"},
      {R"(call document_save_export_file '{"payload":"a.md"}')", 2,
       "invalid args `payload` for command `document_save_export_file`: invalid type: string \"a.md\", expected "
       "struct DocumentExportFilePayload\n"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    ProgramRun run = run_program(dir, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }

  ProgramRun exported =
      run_program(dir, R"(call document_save_export_file '{"payload":{"fileName":" r.md ","contentBase64":"IyBy"}}')");
  EXPECT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_EQ(exported.out, "\"" + (dir / "Downloads" / "velmora" / "r.md").string() + "\"\n");
  EXPECT_EQ(read_file(dir / "Downloads" / "velmora" / "r.md"), "# r");
}

TEST(Call, DocumentGeneratePatchAnswersWithThePatchAndCountsOnStderr) {
  testing::LocalHttpServer model;
  nlohmann::json completion = {
      {"choices", {{{"message", {{"role", "assistant"}, {"content", R"({"replacements":[{"old":"b","new":"c"}]})"}}}}}}};
  model.enqueue({200, {{"Content-Type", "application/json"}}, completion.dump()});

  TempDir dir;
  ProgramRun run =
      run_program(dir, R"(call document_generate_patch '{"request":{"selectedMarkdown":"a\nb","instruction":"b を c に"}}')",
                  "CEREBRAS_API_KEY=test-key NO_PROXY='*' CEREBRAS_API_BASE_URL=" + model.base_url());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The model's single replacement of b by c becomes a patch over the whole selection that
  // rewrites both lines.
  EXPECT_EQ(run.out,
            R"({"patch":"*** Begin Manuscript Patch\n*** Update Range: selection\n@@\n-a\n-b\n+a\n+c\n*** End Manuscript Patch"})"
            "\n");
  // The counts go to stderr, so stdout holds only the patch answer.
  EXPECT_EQ(run.err, "document_edit_operations: replacements=1, applied=1, missed=0, changed=true\n");
  ASSERT_EQ(model.requests().size(), 1u);
}

TEST(Stdio, AnswersEveryRequestAndEndsWithInput) {
  TempDir dir;
  // The requests cover a pool command, an inline log command, an unknown name, a missing key, a
  // non-JSON line, a blank line and a string id; the blank line gets no answer.
  std::string requests =
      R"({"id":1,"cmd":"extract_todos","args":{"text":"えっと、明日までに資料を作る。田中さんに電話する"}})"
      "\n"
      R"({"id":2,"cmd":"log_voice_event","args":{"text":"stdio line"}})"
      "\n"
      R"({"id":3,"cmd":"nope","args":{}})"
      "\n"
      R"({"id":4,"cmd":"oauth_debug_log","args":{"event":"x"}})"
      "\n"
      "not json\n"
      "\n"
      R"({"id":"five","cmd":"oauth_debug_log","args":{"event":"x","details":{"b":1,"a":[true,null]}}})"
      "\n";
  ProgramRun run = run_program(dir, "--stdio", "", requests);
  EXPECT_EQ(run.exit_code, 0) << run.err;

  // Inline answers come in request order; the pool answer may come anywhere.
  std::istringstream lines(run.out);
  std::vector<std::string> inline_answers;
  std::string pool_answer;
  for (std::string line; std::getline(lines, line);) {
    // Request 1 is picked out by its id prefix because its pool answer may be written before,
    // between or after the inline answers.
    if (line.starts_with(R"({"id":1,)")) {
      pool_answer = line;
    } else {
      inline_answers.push_back(line);
    }
  }
  EXPECT_EQ(pool_answer, std::string(R"({"id":1,"ok":true,"value":)") + kFallbackDrafts + "}");
  const std::vector<std::string> expected = {
      R"({"id":2,"ok":true,"value":null})",
      R"({"id":3,"ok":false,"error":"command nope not found"})",
      R"({"id":4,"ok":false,"error":"command oauth_debug_log missing required key details"})",
      R"({"id":null,"ok":false,"error":"invalid request: expected {\"id\":N,\"cmd\":\"name\",\"args\":{...}} on one line"})",
      R"({"id":"five","ok":true,"value":null})",
  };
  // Five inline answers for the five non-blank inline lines, in request order, since each inline
  // answer is written before the next line is read.
  EXPECT_EQ(inline_answers, expected);
  // The logged details have keys a then b, though the request sent b first.
  EXPECT_NE(voice_log().find("OAuth debug x: {\"a\":[true,null],\"b\":1}\n"), std::string::npos);
}

TEST(Stdio, ReportsTheBrowsersOAuthCallbackAsAnEventLine) {
  // Driven line by line: the URL must be known before the browser's side runs.
  TempDir dir;
  ProcessSpec spec;
  spec.program = VELMORA_VOICE_BINARY;
  spec.args = {"--stdio"};
  spec.working_dir = dir.path();
  spec.stdin_mode = Stdio::kPipe;
  spec.stderr_mode = Stdio::kNull;
  // Spawned with a stdin pipe and read line by line, because the callback URL is only known from
  // the first answer.
  auto program = ChildProcess::spawn(spec);
  ASSERT_TRUE(program.has_value()) << program.error();
  LineReader out(program->take_stdout());

  ASSERT_TRUE(program->write_stdin(R"({"id":1,"cmd":"start_oauth_callback_server","args":{}})" "\n").has_value());
  auto answer_line = out.next_line();
  ASSERT_TRUE(answer_line.has_value() && answer_line->has_value());
  auto answer = nlohmann::json::parse(**answer_line, nullptr, false);
  ASSERT_TRUE(answer.is_object() && answer.value("ok", false)) << **answer_line;
  const std::string url = answer["value"];
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  ASSERT_TRUE(url.starts_with(kPrefix) && url.ends_with("/oauth/callback")) << url;

  // The browser's side: one request with the tokens in the query.
  const int port = std::stoi(url.substr(kPrefix.size()));
  int browser = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(browser, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<std::uint16_t>(port));
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(browser, reinterpret_cast<const sockaddr*>(&peer), sizeof peer), 0);
  const std::string request =
      "GET /oauth/callback?settings=integrations&access_token=secret-t0ken HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(browser, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string response;
  char buffer[4096];
  // Reads until the server closes the connection, so the loop ends only when the whole response
  // has arrived.
  for (ssize_t n; (n = ::recv(browser, buffer, sizeof buffer, 0)) > 0;) {
    response.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(browser);
  EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n")) << response;
  EXPECT_NE(response.find("<h1>連携を受け取りました</h1>"), std::string::npos) << response;

  auto event_line = out.next_line();
  ASSERT_TRUE(event_line.has_value() && event_line->has_value());
  // The event is the next stdout line after the answer; its URL is the callback URL plus the
  // browser's query string.
  EXPECT_EQ(**event_line, R"({"event":"velmora:oauth-callback","payload":{"url":")" + url +
                              R"(?settings=integrations&access_token=secret-t0ken"}})");

  // Closing stdin ends the request loop, so the program exits and wait collects its status.
  program->close_stdin();
  auto status = program->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success()) << status->to_string();
  const std::string log = voice_log();
  EXPECT_NE(log.find("OAuth callback server listening on " + url + "\n"), std::string::npos);
  EXPECT_NE(log.find("OAuth callback request received\nOAuth callback emitted to app window\n"), std::string::npos);
  // The log records the listening URL, the request and the emit, but never the token from the
  // query string.
  EXPECT_EQ(log.find("secret-t0ken"), std::string::npos);
}

}  // namespace
}  // namespace velmora
