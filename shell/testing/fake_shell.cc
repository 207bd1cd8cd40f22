/*
 * Implements the test shell: each failable call first goes through `record`, which appends its
 * journal line under the mutex and then returns any cause set by `fail` for that method name, so a
 * failed call is journaled but changes no state. Windows, trays and shortcuts are then changed
 * without the lock, on the test's thread. Text written to the cookie stream is cut into lines and
 * journaled between calls. `run_on_main` only queues tasks; the test drains them with
 * `run_main_tasks`, after `wait_for_main_task` if they come from another thread.
 */
#include "shell/testing/fake_shell.h"

#include <stdio.h>

#include <chrono>

namespace velmora::shell::testing {

namespace {

// Write callback for `fopencookie`: forwards the bytes to the shell passed as the cookie and
// reports every byte as written, so stdio never sees a short write.
ssize_t write_to_journal(void* cookie, const char* data, size_t size) {
  static_cast<FakeShell*>(cookie)->journal_log_bytes(std::string_view(data, size));
  return static_cast<ssize_t>(size);
}

std::string compact(const nlohmann::ordered_json& value) {
  // One line, no indentation (-1), no ASCII escaping; invalid UTF-8 is replaced instead of
  // throwing, so a bad payload still gets its journal line.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

// Modifiers come in a fixed order whatever was set: alt and shift with key "space" give
// "alt+shift+space"; with no modifiers the result is just the key.
std::string describe(const KeyCombination& keys) {
  std::string out;
  if (keys.control) out += "control+";
  if (keys.alt) out += "alt+";
  if (keys.shift) out += "shift+";
  if (keys.super) out += "super+";
  return out + keys.key;
}

FakeShell::FakeShell() {
  cookie_io_functions_t functions{};
  functions.write = write_to_journal;
  // `fopencookie` returns null when it fails, so `log_echo()` may then be null; the destructor
  // checks for that.
  log_echo_ = fopencookie(this, "w", functions);
}

FakeShell::~FakeShell() {
  // Closing flushes any buffered bytes through `write_to_journal`, which still needs this object
  // and its mutex, so it happens here, before the members are destroyed.
  if (log_echo_ != nullptr) std::fclose(log_echo_);
}

void FakeShell::fail(const std::string& method, std::string cause) {
  std::lock_guard lock(mutex_);
  // A second call for the same method replaces the earlier cause.
  failures_[method] = std::move(cause);
}

void FakeShell::succeed(const std::string& method) {
  std::lock_guard lock(mutex_);
  failures_.erase(method);
}

std::vector<std::string> FakeShell::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

void FakeShell::clear_journal() {
  std::lock_guard lock(mutex_);
  journal_.clear();
}

std::vector<FakeShell::Emitted> FakeShell::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

// Bytes wait in `partial_log_line_` until a newline arrives: writes of "ab" and then "c\nd"
// journal "log: abc" and keep "d". A last fragment without a newline is never journaled.
void FakeShell::journal_log_bytes(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  partial_log_line_.append(bytes);
  for (std::size_t end; (end = partial_log_line_.find('\n')) != std::string::npos;) {
    journal_.push_back("log: " + partial_log_line_.substr(0, end));
    partial_log_line_.erase(0, end + 1);
  }
}

void FakeShell::add_to_journal(std::string line) {
  std::lock_guard lock(mutex_);
  journal_.push_back(std::move(line));
}

Status FakeShell::record(const std::string& method, std::string call) {
  std::lock_guard lock(mutex_);
  journal_.push_back(std::move(call));
  // The call is journaled before the failure check, so failed calls show in the journal too.
  if (auto it = failures_.find(method); it != failures_.end()) return std::unexpected(it->second);
  return {};
}

// `window` is set only when the label is found; `windows` is read without the lock, as it belongs
// to the test's thread.
Status FakeShell::find_window(std::string_view label, Window*& window) {
  auto it = windows.find(label);
  if (it == windows.end()) return std::unexpected("window " + std::string(label) + " not found");
  window = &it->second;
  return {};
}

// Takes one task at a time under the lock and runs it outside, so a task may call `run_on_main`
// without deadlocking; tasks it queues run in this same call because the loop checks the queue
// again.
int FakeShell::run_main_tasks() {
  int ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (main_tasks_.empty()) return ran;
      task = std::move(main_tasks_.front());
      main_tasks_.pop_front();
    }
    task();
    ++ran;
  }
}

bool FakeShell::wait_for_main_task() {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wake-ups and returns true at once when a task is already
  // queued; false only when 30 seconds pass with the queue still empty.
  return main_task_queued_.wait_for(lock, std::chrono::seconds(30), [this] { return !main_tasks_.empty(); });
}

bool FakeShell::key(const KeyCombination& keys, KeyState state) {
  // Combinations match with the defaulted `==`, so every modifier and the exact key name must
  // agree.
  for (const auto& [registered, handler] : shortcuts) {
    if (registered == keys) {
      auto call = handler;  // the handler may replace the registration
      call(state);
      // Returning right after the call means the loop never goes on over a vector the handler may
      // have changed.
      return true;
    }
  }
  return false;
}

bool FakeShell::choose_menu_item(std::string_view tray_id, std::string_view item_id) {
  auto it = trays.find(tray_id);
  if (it == trays.end() || !it->second.on_menu) return false;
  // Copied so the handler can replace or remove the tray's callback while it runs.
  auto call = it->second.on_menu;
  call(item_id);
  return true;
}

bool FakeShell::request_close(std::string_view label) {
  auto it = windows.find(label);
  // An existing window without a close handler also yields false.
  if (it == windows.end() || !it->second.on_close) return false;
  auto call = it->second.on_close;
  call();
  return true;
}

std::expected<void, std::string> FakeShell::emit_to(std::string_view window_label, std::string_view event,
                                                    const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mutex_);
  // Journaled before the failure check: a failed emit is in the journal but not in `emitted_`.
  journal_.push_back("emit_to " + std::string(window_label) + " " + std::string(event) + " " + compact(payload));
  if (auto it = failures_.find("emit_to"); it != failures_.end()) return std::unexpected(it->second);
  emitted_.push_back({std::string(window_label), std::string(event), payload});
  return {};
}

std::expected<void, std::string> FakeShell::emit_all(std::string_view event, const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mutex_);
  journal_.push_back("emit_all " + std::string(event) + " " + compact(payload));
  if (auto it = failures_.find("emit_all"); it != failures_.end()) return std::unexpected(it->second);
  // The "*" target marks an event sent to every listener.
  emitted_.push_back({"*", std::string(event), payload});
  return {};
}

bool FakeShell::window_exists(std::string_view label) { return windows.contains(label); }

Status FakeShell::create_window(const WindowAttributes& attributes) {
  if (auto status = record("create_window", "create_window " + attributes.label); !status) return status;
  // The failure check comes first; a duplicate label is journaled and then rejected, leaving the
  // existing window untouched.
  if (windows.contains(attributes.label)) return std::unexpected("window " + attributes.label + " already exists");
  windows[attributes.label].attributes = attributes;
  return {};
}

Status FakeShell::show_window(std::string_view label) {
  if (auto status = record("show_window", "show_window " + std::string(label)); !status) return status;
  Window* window = nullptr;
  if (auto found = find_window(label, window); !found) return found;
  window->visible = true;
  return {};
}

Status FakeShell::unminimize_window(std::string_view label) {
  if (auto status = record("unminimize_window", "unminimize_window " + std::string(label)); !status) return status;
  Window* window = nullptr;
  if (auto found = find_window(label, window); !found) return found;
  window->minimized = false;
  return {};
}

Status FakeShell::focus_window(std::string_view label) {
  if (auto status = record("focus_window", "focus_window " + std::string(label)); !status) return status;
  Window* window = nullptr;
  if (auto found = find_window(label, window); !found) return found;
  window->focused = true;
  return {};
}

Status FakeShell::hide_window(std::string_view label) {
  if (auto status = record("hide_window", "hide_window " + std::string(label)); !status) return status;
  Window* window = nullptr;
  if (auto found = find_window(label, window); !found) return found;
  window->visible = false;
  // Hiding also drops focus, and `show_window` does not give it back.
  window->focused = false;
  return {};
}

void FakeShell::on_close_requested(std::string_view label, std::function<void()> handler) {
  add_to_journal("on_close_requested " + std::string(label));
  Window* window = nullptr;
  // Not routed through `record`, so `fail` cannot make it fail; for an unknown label the handler
  // is dropped and only the journal line remains.
  if (find_window(label, window)) window->on_close = std::move(handler);
}

Status FakeShell::create_tray(std::string_view id, const RgbaImage& picture, std::string_view tooltip,
                              const std::vector<MenuItem>& menu, std::function<void(std::string_view)> on_menu) {
  if (auto status = record("create_tray", "create_tray " + std::string(id)); !status) return status;
  if (trays.contains(id)) return std::unexpected("menu bar icon " + std::string(id) + " already exists");
  // Stores the picture, tooltip and menu exactly as given; menu item ids are not checked.
  trays[std::string(id)] = {picture, std::string(tooltip), menu, std::move(on_menu)};
  return {};
}

bool FakeShell::tray_exists(std::string_view id) { return trays.contains(id); }

Status FakeShell::set_tray_picture(std::string_view id, const RgbaImage& picture) {
  if (auto status = record("set_tray_picture", "set_tray_picture " + std::string(id)); !status) return status;
  auto it = trays.find(id);
  if (it == trays.end()) return std::unexpected("menu bar icon " + std::string(id) + " not found");
  it->second.picture = picture;
  return {};
}

Status FakeShell::set_tray_tooltip(std::string_view id, std::string_view tooltip) {
  if (auto status = record("set_tray_tooltip", "set_tray_tooltip " + std::string(id) + " " + std::string(tooltip));
      !status) {
    return status;
  }
  auto it = trays.find(id);
  if (it == trays.end()) return std::unexpected("menu bar icon " + std::string(id) + " not found");
  it->second.tooltip = tooltip;
  return {};
}

Status FakeShell::register_shortcut(const KeyCombination& keys, std::function<void(KeyState)> handler) {
  if (auto status = record("register_shortcut", "register_shortcut " + describe(keys)); !status) return status;
  for (const auto& [registered, _] : shortcuts) {
    // One handler per combination: the duplicate is still journaled, then refused.
    if (registered == keys) return std::unexpected(describe(keys) + " is already registered");
  }
  shortcuts.emplace_back(keys, std::move(handler));
  return {};
}

// Like the GTK shell, unregistering a combination that is not registered fails.
Status FakeShell::unregister_shortcut(const KeyCombination& keys) {
  if (auto status = record("unregister_shortcut", "unregister_shortcut " + describe(keys)); !status) return status;
  // `erase_if` returns how many entries it removed; zero means the combination was never
  // registered.
  if (std::erase_if(shortcuts, [&keys](const auto& entry) { return entry.first == keys; }) == 0) {
    return std::unexpected(describe(keys) + " is not registered");
  }
  return {};
}

Status FakeShell::set_regular_activation_policy() {
  if (auto status = record("set_regular_activation_policy", "set_regular_activation_policy"); !status) return status;
  regular_activation_policy = true;
  return {};
}

Status FakeShell::open_url(std::string_view url) {
  if (auto status = record("open_url", "open_url " + std::string(url)); !status) return status;
  opened_urls.emplace_back(url);
  return {};
}

void FakeShell::quit(int exit_code) {
  // Cannot be made to fail and stops nothing; it only records the code, and a later call
  // overwrites it.
  add_to_journal("quit " + std::to_string(exit_code));
  quit_code = exit_code;
}

void FakeShell::run_on_main(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  journal_.push_back("run_on_main");
  main_tasks_.push_back(std::move(task));
  // Notified under the lock: the waiting test may destroy the shell as soon as
  // it wakes.
  main_task_queued_.notify_all();
}

}  // namespace velmora::shell::testing
