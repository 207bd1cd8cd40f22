#include "calendar-bridge/desktop_settings.h"

#include <gio/gdesktopappinfo.h>

namespace velmora::calendar_bridge {

std::expected<void, std::string> open_desktop_calendar_settings() {
  // Desktop entry ids, best first: where calendar accounts are added, then
  // the calendar programs that manage the calendars of the store.
  static constexpr const char* kCandidates[] = {
      "gnome-online-accounts-panel.desktop",
      "org.gnome.Calendar.desktop",
      "org.gnome.Evolution.desktop",
  };
  for (const char* id : kCandidates) {
    GDesktopAppInfo* info = g_desktop_app_info_new(id);
    if (info == nullptr) continue;
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    g_object_unref(info);
    if (launched) return {};
    std::string cause = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected("failed to open the desktop calendar settings: " + cause);
  }
  return std::unexpected(
      std::string("デスクトップのカレンダー設定が見つかりません。GNOME 設定(オンラインアカウント)、GNOME カレンダー、"
                  "Evolution のいずれかをインストールしてください。"));
}

}  // namespace velmora::calendar_bridge
