// The whole command surface of the core, in one table: name, execution class,
// argument keys with their types, and the feature function that does the work.
// A reader who wants to know what the interface can ask of the core reads
// this file.

#include "core/app/command_table.h"

#include "core/account/local_account.h"
#include "core/calendar/calendar_commands.h"
#include "core/calendar/desktop_calendar.h"
#include "core/desktop/menu_bar.h"
#include "core/desktop/voice_shortcut.h"
#include "core/documents/edit.h"
#include "core/documents/history.h"
#include "core/documents/store.h"
#include "core/invoice/invoice_files.h"
#include "core/invoice/invoice_pdf.h"
#include "core/log/log_commands.h"
#include "core/mail/mail_commands.h"
#include "core/model/extract_todos.h"
#include "core/oauth/callback_server.h"
#include "core/speech/speech_bridge.h"
#include "domain/todo.h"

namespace velmora {

namespace {

using std::string;

// kInline and kPool are the two execution classes a spec can name: an inline command runs on the
// thread that called dispatch and answers before dispatch returns, while a pool command is handed
// to the blocking pool and answers later from a pool thread.
constexpr Runs kInline = Runs::inline_on_caller;
constexpr Runs kPool = Runs::pool;

// A feature result as the command's answer: its JSON on success, its error
// string unchanged on failure.
template <typename T>
CommandResult as_json(std::expected<T, string> result) {
  // The error branch comes first so the branches below may dereference result; the feature's error
  // text is passed through word for word, and the dispatcher reports it as command_failed, which
  // the headless call prints on stderr with exit code 1.
  if (!result) return std::unexpected(std::move(result.error()));
  // The branch is chosen at compile time from T, so each instantiation keeps only one of the three
  // conversions.
  if constexpr (std::is_same_v<T, string>) {
    return Json(std::move(*result));
  } else if constexpr (std::is_same_v<T, std::optional<string>>) {
    // An empty optional answers JSON null rather than an error, so a feature can report "nothing
    // there" without failing the call.
    return *result ? Json(std::move(**result)) : Json(nullptr);
  } else {
    // Any other T goes through a to_json overload found for it, so a new feature result type must
    // have one before its command can use as_json.
    return to_json(*result);
  }
}

// The order of entries is the order Dispatcher::find scans, and find returns the first exact
// match, so a second entry with a name already used would never be reached.
std::vector<CommandSpec> build_table() {
  std::vector<CommandSpec> table;
  // add takes the spec by value and moves it into the table; a spec that needs a flag such as
  // log_task_failure is built in its own block, changed there, then moved in.
  auto add = [&table](CommandSpec spec) { table.push_back(std::move(spec)); };

  // Todo extraction
  {
    // Runs on the pool because the body may wait on a model over HTTP or fall back to a local
    // parser, as the headless tests show; an inline run would hold the caller until that finished.
    auto spec = command(
        "extract_todos", kPool,
        [](CoreContext& c, string text) -> CommandResult {
          // extract_todos_blocking returns the drafts directly rather than an expected, so this
          // body has no error branch; only a throw ends it abnormally, which the dispatcher
          // reports as "extract_todos task failed: ..." text.
          return Json(todo::to_json(extract_todos_blocking(c.paths, c.log, text)));
        },
        Arg<string>{"text"});
    // With log_task_failure set, a throwing body's message also goes through the voice log's
    // logged_error; without it the dispatcher only builds the error text.
    spec.log_task_failure = true;
    add(std::move(spec));
  }

  // Documents: store, history and model-assisted edits
  add(command("document_list", kInline, [](CoreContext& c) -> CommandResult {
    // The document store commands run inline and take plain path strings; the feature checks the
    // path itself, so a rejected path such as an absolute one comes back as command_failed (exit
    // 1), not as an argument error.
    return as_json(document_list(c.paths));
  }));
  add(command(
      "document_read", kInline,
      [](CoreContext& c, string relative_path) -> CommandResult {
        return as_json(document_read(c.paths, relative_path));
      },
      Arg<string>{"relativePath"}));
  add(command(
      "document_save", kInline,
      [](CoreContext& c, string relative_path, string markdown) -> CommandResult {
        return as_json(document_save(c.paths, relative_path, markdown));
      },
      Arg<string>{"relativePath"}, Arg<string>{"markdown"}));
  add(command(
      "document_history", kInline,
      [](CoreContext& c, string relative_path) -> CommandResult {
        return as_json(document_history(c.paths, relative_path));
      },
      Arg<string>{"relativePath"}));
  // message may be absent or null in the arguments; both decode as nullopt instead of failing, as
  // the optional note key in the dispatcher test shows.
  add(command(
      "document_create_history_checkpoint", kInline,
      [](CoreContext& c, string relative_path, std::optional<string> message) -> CommandResult {
        return as_json(document_create_history_checkpoint(c.paths, relative_path, message));
      },
      Arg<string>{"relativePath"}, Arg<std::optional<string>>{"message"}));
  // The whole request object is decoded under the one key "request"; a field missing inside it is
  // an invalid_arguments error naming that key (exit 2), while a history id of the wrong shape
  // passes decoding and is refused by the feature (exit 1).
  add(command(
      "document_restore_history", kInline,
      [](CoreContext& c, DocumentRestoreHistoryRequest request) -> CommandResult {
        return as_json(document_restore_history(c.paths, request));
      },
      Arg<DocumentRestoreHistoryRequest>{"request"}));
  // The only document command on the pool: patch generation calls a model, and the headless test
  // shows it answering with the patch on stdout and its counts on stderr.
  add(command(
      "document_generate_patch", kPool,
      [](CoreContext& c, DocumentPatchRequest request) -> CommandResult {
        return as_json(document_generate_patch_blocking(c.paths, c.log, request));
      },
      Arg<DocumentPatchRequest>{"request"}));
  // The payload carries the file name and base64 content; the headless test shows spaces around
  // the name trimmed and the file written under Downloads/velmora in HOME, with its path as the
  // answer.
  add(command(
      "document_save_export_file", kInline,
      [](CoreContext& c, DocumentExportFilePayload payload) -> CommandResult {
        return as_json(document_save_export_file(c.paths, payload));
      },
      Arg<DocumentExportFilePayload>{"payload"}));

  // Logging
  add(command(
      "log_transcript", kInline,
      [](CoreContext& c, string text) -> CommandResult {
        // The logging commands have no result, so each answers JSON null after the write; the
        // headless call prints that as the line null.
        log_transcript(c.log, text);
        return nullptr;
      },
      Arg<string>{"text"}));
  add(command(
      "log_voice_event", kInline,
      [](CoreContext& c, string text) -> CommandResult {
        log_voice_event(c.log, text);
        return nullptr;
      },
      Arg<string>{"text"}));
  add(command(
      "oauth_debug_log", kInline,
      [](CoreContext& c, string event, Json details) -> CommandResult {
        // details is a required key of any JSON type: leaving it out fails decoding with "missing
        // required key details", but an explicit null is accepted.
        oauth_debug_log(c.log, event, details);
        return nullptr;
      },
      Arg<string>{"event"}, Arg<Json>{"details"}));

  // The local backend's account of this machine user
  add(command("local_account", kInline, [](CoreContext&) -> CommandResult { return local_account_command(); }));

  // Speech stream
  add(command("start_speech_stream", kInline, [](CoreContext& c) -> CommandResult {
    // start, send_chunk and stop all act on the one SpeechBridge held by the context, so the three
    // speech commands share stream state across calls; each turns the bridge's error into
    // command_failed and answers null on success.
    auto started = c.speech.start(c.paths, c.log, c.shell);
    if (!started) return std::unexpected(std::move(started.error()));
    return nullptr;
  }));
  add(command(
      "send_speech_audio_chunk", kInline,
      [](CoreContext& c, string data) -> CommandResult {
        auto sent = c.speech.send_chunk(data, c.log);
        if (!sent) return std::unexpected(std::move(sent.error()));
        return nullptr;
      },
      Arg<string>{"data"}));
  add(command("stop_speech_stream", kInline, [](CoreContext& c) -> CommandResult {
    auto stopped = c.speech.stop();
    if (!stopped) return std::unexpected(std::move(stopped.error()));
    return nullptr;
  }));

  // Menu-bar status and voice shortcut
  add(command(
      "set_transcript_status", kInline,
      [](CoreContext& c, string status) -> CommandResult {
        // Without a desktop the headless test shows this failing with the menu bar icon not found,
        // and an unsupported status word failing with its own message; both are body failures,
        // exit 1.
        auto updated = set_transcript_status(c.shell, status);
        if (!updated) return std::unexpected(std::move(updated.error()));
        return nullptr;
      },
      Arg<string>{"status"}));
  add(command(
      "set_voice_shortcut", kInline,
      [](CoreContext& c, string shortcut) -> CommandResult {
        // register_voice_shortcut writes into the shared VoiceShortcutRegistration, so a shortcut
        // set here is the one start-up also sees; on success the body answers the returned label
        // as a JSON string.
        auto label = register_voice_shortcut(c.shell, c.log, c.voice_shortcut, shortcut);
        if (!label) return std::unexpected(std::move(label.error()));
        return Json(std::move(*label));
      },
      Arg<string>{"shortcut"}));

  // Invoices
  add(command(
      "save_invoice_data", kInline,
      [](CoreContext& c, invoice::InvoiceSavePayload payload) -> CommandResult {
        // Answers the written file's path as a JSON string; the headless test shows invoice number
        // "INV 2024/001" giving the file name INV-2024-001.json.
        auto path = save_invoice_data(c.paths, c.log, payload);
        if (!path) return std::unexpected(std::move(path.error()));
        return Json(std::move(*path));
      },
      Arg<invoice::InvoiceSavePayload>{"payload"}));
  {
    // Like extract_todos, this pool command also logs a throwing body's message through the voice
    // log, so its failure leaves a trace there as well as in the answer.
    auto spec = command(
        "save_invoice_pdf_html", kPool,
        [](CoreContext& c, invoice::InvoicePdfHtmlPayload payload) -> CommandResult {
          auto path = save_invoice_pdf_html_blocking(c.paths, c.log, payload);
          if (!path) return std::unexpected(std::move(path.error()));
          return Json(std::move(*path));
        },
        Arg<invoice::InvoicePdfHtmlPayload>{"payload"});
    spec.log_task_failure = true;
    add(std::move(spec));
  }

  // OAuth callback
  add(command("start_oauth_callback_server", kInline, [](CoreContext& c) -> CommandResult {
    auto url = start_oauth_callback_server(c.log, c.shell);
    if (!url) return std::unexpected(std::move(url.error()));
    return Json(std::move(*url));
  }));

  // Mail: an OAuth context picks Gmail or Microsoft Graph, none the IMAP/SMTP account
  {
    using mail::MailOAuthContext;
    using mail::MailSendPayload;
    using mail_imap_smtp::ImapSmtpMailSettingsPayload;
    using std::optional;
    // The mail and calendar lambdas declare no return type, so each returns whatever its feature
    // function returns, and that type must convert to the CommandResult the spec expects.
    add(command("mail_check_status", kInline, [](CoreContext&) { return mail_check_status(); }));
    // account and folder are optional keys; absent or null they reach the feature as nullopt.
    add(command(
        "mail_list_envelopes", kInline,
        [](CoreContext&, optional<string> account, optional<string> folder, optional<MailOAuthContext> oauth) {
          return mail_list_envelopes(account, folder, oauth);
        },
        Arg<optional<string>>{"account"}, Arg<optional<string>>{"folder"}, Arg<optional<MailOAuthContext>>{"oauth"}));
    add(command(
        "mail_read_message", kInline,
        [](CoreContext&, string id, optional<string> account, optional<string> folder,
           optional<MailOAuthContext> oauth) { return mail_read_message(id, account, folder, oauth); },
        Arg<string>{"id"}, Arg<optional<string>>{"account"}, Arg<optional<string>>{"folder"},
        Arg<optional<MailOAuthContext>>{"oauth"}));
    add(command(
        "mail_send_message", kInline,
        [](CoreContext&, MailSendPayload payload, optional<string> account, optional<MailOAuthContext> oauth) {
          return mail_send_message(payload, account, oauth);
        },
        Arg<MailSendPayload>{"payload"}, Arg<optional<string>>{"account"}, Arg<optional<MailOAuthContext>>{"oauth"}));
    // Unlike the other mail commands, the OAuth context is a required key here, so a call without
    // it fails decoding before the feature runs.
    add(command(
        "mail_list_sender_addresses", kInline,
        [](CoreContext&, MailOAuthContext oauth) { return mail_list_sender_addresses(oauth); },
        Arg<MailOAuthContext>{"oauth"}));
    add(command("mail_get_imap_smtp_settings", kInline, [](CoreContext&) { return mail_get_imap_smtp_settings(); }));
    add(command(
        "mail_save_imap_smtp_settings", kInline,
        [](CoreContext&, ImapSmtpMailSettingsPayload payload) { return mail_save_imap_smtp_settings(payload); },
        Arg<ImapSmtpMailSettingsPayload>{"payload"}));
  }

  // Calendars: Google Calendar and Outlook with the token the interface passes,
  // and the desktop's own calendar store
  {
    using calendar::CalendarCreatePayload;
    using calendar::CalendarListQuery;
    using std::optional;
    using std::uint32_t;
    // The five list keys of both cloud list commands, in order.
    auto list_query = [](optional<string> calendar_id, optional<string> access_token, optional<string> time_min,
                         optional<string> time_max, optional<uint32_t> max_results) {
      // The five values are moved into CalendarListQuery in the order of its fields, so the
      // lambda's parameter order must match that field order.
      return CalendarListQuery{std::move(calendar_id), std::move(access_token), std::move(time_min),
                               std::move(time_max), max_results};
    };
    // The cloud calendar commands take the project paths and the access token the interface
    // passes, which may be absent.
    add(command(
        "calendar_check_status", kInline,
        [](CoreContext& c, optional<string> token) { return calendar_check_status(c.paths, token); },
        Arg<optional<string>>{"accessToken"}));
    // list_query has no captures of its own, so capturing it by copy into each command costs
    // nothing and keeps one shared way to build the query.
    add(command(
        "calendar_list_events", kInline,
        [list_query](CoreContext& c, optional<string> id, optional<string> token, optional<string> min,
                     optional<string> max, optional<uint32_t> count) {
          // Example: arguments {"calendarId":"x","maxResults":10} give id "x", count 10, and
          // nullopt for the token, timeMin and timeMax.
          return calendar_list_events(c.paths, list_query(id, token, min, max, count));
        },
        Arg<optional<string>>{"calendarId"}, Arg<optional<string>>{"accessToken"}, Arg<optional<string>>{"timeMin"},
        Arg<optional<string>>{"timeMax"}, Arg<optional<uint32_t>>{"maxResults"}));
    add(command(
        "calendar_create_event", kInline,
        [](CoreContext& c, CalendarCreatePayload payload) { return calendar_create_event(c.paths, payload); },
        Arg<CalendarCreatePayload>{"payload"}));
    add(command(
        "outlook_calendar_check_status", kInline,
        [](CoreContext& c, optional<string> token) { return outlook_calendar_check_status(c.paths, token); },
        Arg<optional<string>>{"accessToken"}));
    add(command(
        "outlook_calendar_list_events", kInline,
        [list_query](CoreContext& c, optional<string> id, optional<string> token, optional<string> min,
                     optional<string> max, optional<uint32_t> count) {
          return outlook_calendar_list_events(c.paths, list_query(id, token, min, max, count));
        },
        Arg<optional<string>>{"calendarId"}, Arg<optional<string>>{"accessToken"}, Arg<optional<string>>{"timeMin"},
        Arg<optional<string>>{"timeMax"}, Arg<optional<uint32_t>>{"maxResults"}));
    add(command(
        "outlook_calendar_create_event", kInline,
        [](CoreContext& c, CalendarCreatePayload payload) { return outlook_calendar_create_event(c.paths, payload); },
        Arg<CalendarCreatePayload>{"payload"}));

    // The desktop's own calendar store, through the calendar bridge
    add(command("apple_calendar_check_status", kInline, [](CoreContext&) { return desktop_calendar_check_status(); }));
    add(command("apple_calendar_debug_status", kInline, [](CoreContext&) { return desktop_calendar_debug_status(); }));
    add(command(
        "apple_calendar_list_events", kInline,
        [list_query](CoreContext&, optional<string> id, optional<string> min, optional<string> max,
                     optional<uint32_t> count) {
          // The desktop store takes no token, so its list command reads only four keys and fills
          // the query's token slot with nullopt.
          return desktop_calendar_list_events(list_query(id, std::nullopt, min, max, count));
        },
        Arg<optional<string>>{"calendarId"}, Arg<optional<string>>{"timeMin"}, Arg<optional<string>>{"timeMax"},
        Arg<optional<uint32_t>>{"maxResults"}));
    add(command(
        "apple_calendar_create_event", kInline,
        [](CoreContext&, CalendarCreatePayload payload) { return desktop_calendar_create_event(payload); },
        Arg<CalendarCreatePayload>{"payload"}));
    add(command("open_apple_calendar_privacy_settings", kInline,
                [](CoreContext&) { return open_apple_calendar_privacy_settings(); }));
  }

  // Every command is now in the table; it is built once, by command_table below.
  return table;
}

}  // namespace

// The function-local static is built on the first call, with thread-safe initialisation guaranteed
// by C++, and lives for the rest of the program; the Dispatcher keeps only this span, so the
// backing vector must not go away.
std::span<const CommandSpec> command_table() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

}  // namespace velmora
