/*
 * Renders invoice HTML to a PDF by running an external renderer process and moving the file it
 * writes into the invoice output folder. save_invoice_pdf_html_blocking first validates the
 * payload, then derives the final PDF path and a temporary sibling path, and spawns the renderer
 * with all three standard streams piped. An InputWriter thread streams the JSON input while
 * run_with_time_limit waits on the child, and finish() is called only after that wait returns.
 * Every failure after validation is logged and returned with the kFailed prefix. A scope guard
 * deletes the temporary file on every return once the child has started.
 */
#include "core/invoice/invoice_pdf.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "core/process/atomic_file.h"
#include "core/invoice/invoice_files.h"
#include "core/process/child_process.h"
#include "core/process/output_text.h"
#include "core/process/time_limit.h"
#include "core/runtime/thread.h"

namespace velmora {

namespace {

// Prefix that fail() puts on every error after validation; validation errors use their own prefix.
constexpr std::string_view kFailed = "save_invoice_pdf_html failed";

// Writes the renderer's input and then closes its standard input. The write
// runs beside the bounded wait, so a renderer that never reads cannot hold the
// command beyond the time limit: once `stop` is set the writer gives up.
class InputWriter {
 public:
  // The thread starts here and captures `this`, so it uses fd_, input_, stop_ and result_, which
  // are all initialised before the body runs.
  InputWriter(UniqueFd fd, std::string input) : fd_(std::move(fd)), input_(std::move(input)) {
    thread_ = spawn_thread([this] { result_ = write(); });
  }
  InputWriter(const InputWriter&) = delete;
  InputWriter& operator=(const InputWriter&) = delete;
  // Joining here keeps the thread from outliving the members it uses, even when the caller returns
  // early without calling finish().
  ~InputWriter() { finish(); }

  // Stops a write still waiting for room and returns how the write went.
  const std::expected<void, std::string>& finish() {
    // The flag is set before the join, so a write that is waiting on a full pipe gives up on its
    // next pass, within about one 100 ms poll.
    stop_ = true;
    // The joinable check makes a second call a no-op, such as the destructor after an explicit
    // finish(), and the stored result is returned again.
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  std::expected<void, std::string> write() {
    // Non-blocking mode makes a full pipe return EAGAIN instead of blocking forever, so the loop
    // gets a chance to check stop_.
    int flags = ::fcntl(fd_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
      return std::unexpected(os_error_text(errno));
    }
    std::string_view rest = input_;
    while (!rest.empty()) {
      // Partial writes only shorten `rest`. For example, a 100-byte input with n = 60 leaves 40
      // bytes for the next pass.
      ssize_t n = ::write(fd_.get(), rest.data(), rest.size());
      if (n >= 0) {
        rest.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      // Any error other than interruption or a full pipe ends the send with the OS error text.
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(os_error_text(errno));
      // stop_ is only consulted when the pipe is full, so input that still fits keeps flowing
      // after stop is set.
      if (stop_) return std::unexpected("the renderer stopped reading its input");
      // The poll result is ignored because the loop retries the write anyway. The poll only paces
      // the retries at up to 100 ms each.
      pollfd polled{fd_.get(), POLLOUT, 0};
      (void)::poll(&polled, 1, 100);
    }
    // Closing the write end gives the renderer end of file, which a reader that consumes all of
    // standard input needs before it can go on.
    fd_.reset();  // end of input
    return {};
  }

  // Owns the write end of the child's standard input.
  UniqueFd fd_;
  std::string input_;
  // Atomic because finish() sets it on the caller's thread while write() reads it on the writer
  // thread.
  std::atomic<bool> stop_{false};
  // Written by the writer thread and read only after the join.
  std::expected<void, std::string> result_;
  std::thread thread_;
};

// Errors are ignored because the file may never have been created, or may already have been
// renamed away.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Builds "{label} failed: {stderr}", then appends " stdout: {stdout}" only when trimmed stdout is
// non-empty. For example, stderr " boom " with stdout "detail\n" gives "... failed: boom stdout:
// detail".
std::string renderer_failure(const ProcessOutput& output) {
  std::string message = std::string(kInvoiceRendererLabel) + " failed: " + trimmed_output(output.stderr_bytes);
  std::string out = trimmed_output(output.stdout_bytes);
  if (!out.empty()) message += " stdout: " + out;
  return message;
}

}  // namespace

// This path is also passed to the renderer as its only argument.
std::filesystem::path invoice_renderer_script(const ProjectPaths& paths) {
  return paths.project_dir / "scripts" / "render-invoice-pdf.mjs";
}

std::expected<std::string, std::string> save_invoice_pdf_html_blocking(const ProjectPaths& paths, const VoiceLog& log,
                                                                       const invoice::InvoicePdfHtmlPayload& payload,
                                                                       const InvoiceRendererOptions& options) {
  // Validation runs before the folder is created or any process starts, so an invalid invoice
  // leaves nothing behind.
  if (auto valid = invoice::validate_invoice_payload(payload.save_payload); !valid) {
    return std::unexpected(log.logged_error("save_invoice_pdf_html validation failed", valid.error()));
  }
  // Logs "save_invoice_pdf_html failed: {message}" and returns the same text as the error.
  auto fail = [&](std::string_view message) { return std::unexpected(log.logged_error(kFailed, message)); };

  auto folder = ensure_invoice_output_dir(paths);
  if (!folder) return fail(folder.error());
  // The stem comes from the invoice number. For example, the tests expect "INV 1" to become
  // "INV-1.pdf" and "請求書" to become "invoice-draft.pdf".
  const auto pdf_path = *folder / (invoice::invoice_file_stem(payload.save_payload.invoice.invoice_number) + ".pdf");
  // The temporary file sits in the same folder as the final PDF, so the later rename stays within
  // one directory.
  const auto partial_path = temporary_sibling(pdf_path, ".pdf");

  ProcessSpec spec;
  spec.program = options.program;
  spec.args = {invoice_renderer_script(paths).string()};
  spec.working_dir = paths.project_dir;
  // stdin carries the input, and stdout and stderr are captured for the failure message.
  spec.stdin_mode = Stdio::kPipe;
  spec.stdout_mode = Stdio::kPipe;
  spec.stderr_mode = Stdio::kPipe;
  auto child = ChildProcess::spawn(spec);
  // This return happens before the guard exists, since no temporary file can have been written
  // yet.
  if (!child) return fail("failed to start Playwright invoice renderer: " + child.error());

  // From here on the partial file, whatever the renderer left of it, goes
  // unless it becomes the PDF.
  struct RemovePartial {
    // Refers to partial_path, which is declared earlier and so outlives the guard. After a
    // successful rename the removal simply finds nothing.
    const std::filesystem::path& path;
    ~RemovePartial() { remove_quietly(path); }
  } remove_partial{partial_path};

  // The writer is created before the wait starts, so sending input and waiting run side by side,
  // and a renderer that never reads cannot stall the call.
  InputWriter writer(child->take_stdin(), invoice::renderer_input(payload.invoice_html, partial_path.string()));
  auto output = run_with_time_limit(*child, options.limit, kInvoiceRendererLabel);
  // Called after the wait, so any write still blocked on a pipe nobody reads is told to stop.
  const auto& written = writer.finish();
  // The order of checks matters: a wait error such as a timeout comes first, then a non-zero exit,
  // then the send result. A renderer that dies without reading therefore reports its own failure
  // rather than a failed send.
  if (!output) return fail(output.error());
  if (!output->status.success()) return fail(renderer_failure(*output));
  if (!written) return fail("failed to send invoice HTML to renderer: " + written.error());

  std::error_code ec;
  // A successful exit that leaves no regular file is still a failure. A stat error counts as no
  // file.
  if (!std::filesystem::is_regular_file(partial_path, ec)) {
    return fail(std::string(kInvoiceRendererLabel) + " exited without writing the PDF " + pdf_path.string());
  }
  // The earlier PDF with the same name is replaced only here, after a fully successful run.
  if (auto renamed = rename_over(partial_path, pdf_path); !renamed) {
    return fail("failed to save invoice PDF " + pdf_path.string() + ": " + renamed.error());
  }
  log.append("Invoice PDF saved with Playwright: " + pdf_path.string());
  return pdf_path.string();
}

}  // namespace velmora
