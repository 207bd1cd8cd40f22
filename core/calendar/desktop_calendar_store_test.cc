// The desktop calendar commands against the real calendar store. CTest runs
// this program through calendar-bridge/testing/run_in_private_session.sh: the
// Store tests in a private session where Evolution Data Server starts by
// D-Bus activation, the refusal tests where no store can answer.

#include <gtest/gtest.h>
#include <libedataserver/libedataserver.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "core/testing/command_table_fixture.h"
#include "core/testing/test_support.h"

namespace velmora {
namespace {

class DesktopCalendarCommands : public testing::CommandTableTest {
 protected:
  CommandResult create(const Json& payload) { return call_json("apple_calendar_create_event", {{"payload", payload}}); }
  CommandResult list(const Json& calendar_id, const Json& time_min, const Json& time_max, const Json& count) {
    return call_json("apple_calendar_list_events",
                     {{"calendarId", calendar_id}, {"timeMin", time_min}, {"timeMax", time_max}, {"maxResults", count}});
  }
};

// The store's calendars by title, as the desktop's own calendar programs see
// them.
std::vector<std::string> calendar_titles(ESourceRegistry* registry) {
  std::vector<std::string> titles;
  GList* sources = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_CALENDAR);
  for (GList* item = sources; item != nullptr; item = item->next) {
    titles.emplace_back(e_source_get_display_name(E_SOURCE(item->data)));
  }
  g_list_free_full(sources, g_object_unref);
  std::sort(titles.begin(), titles.end());
  return titles;
}

// Adds a local calendar titled `title` to the store, as a user does in GNOME
// Calendar.
void add_local_calendar(ESourceRegistry* registry, const char* title) {
  GError* error = nullptr;
  ESource* source = e_source_new(nullptr, nullptr, &error);
  ASSERT_NE(source, nullptr);
  e_source_set_display_name(source, title);
  e_source_set_parent(source, "local-stub");
  auto* extension = E_SOURCE_BACKEND(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
  e_source_backend_set_backend_name(extension, "local");
  const gboolean committed = e_source_registry_commit_source_sync(registry, source, nullptr, &error);
  g_object_unref(source);
  ASSERT_TRUE(committed) << (error ? error->message : "");
}

TEST_F(DesktopCalendarCommands, StoreListsAndCreatesEvents) {
  GError* error = nullptr;
  ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
  ASSERT_NE(registry, nullptr) << (error ? error->message : "");
  // A fresh home has the built-in "Personal" calendar (the default) and the
  // birthdays of the address book.
  EXPECT_EQ(calendar_titles(registry), (std::vector<std::string>{"Birthdays & Anniversaries", "Personal"}));
  add_local_calendar(registry, "仕事");
  EXPECT_EQ(calendar_titles(registry), (std::vector<std::string>{"Birthdays & Anniversaries", "Personal", "仕事"}));
  g_object_unref(registry);

  EXPECT_EQ(call_json("apple_calendar_check_status", Json::object()).value(), "Apple Calendar ready");
  auto debug = call_json("apple_calendar_debug_status", Json::object());
  ASSERT_TRUE(debug.has_value()) << debug.error();
  EXPECT_EQ((*debug)["ready"], true);
  EXPECT_EQ((*debug)["statusAfter"], "authorized");
  EXPECT_EQ((*debug)["message"], "");

  // Japanese text and an offset time go in; the store keeps the text as it is
  // and the times come back in GMT.
  auto personal = create({{"calendarId", nullptr},
                          {"accessToken", nullptr},
                          {"summary", "  打ち合わせ 🗓 "},
                          {"description", "資料を準備する\n二行目"},
                          {"location", "会議室Ａ"},
                          {"start", "2020-12-14T10:30:00+09:00"},
                          {"end", "2020-12-14T02:00:00.000Z"},
                          {"timeZone", "Asia/Tokyo"}});
  ASSERT_TRUE(personal.has_value()) << personal.error();
  EXPECT_FALSE((*personal)["id"].get<std::string>().empty());
  Json expected_personal = *personal;
  expected_personal["id"] = "";
  EXPECT_EQ(
      expected_personal.dump(),
      R"({"id":"","summary":"打ち合わせ 🗓","description":"資料を準備する\n二行目","location":"会議室Ａ",)"
      R"("start":"2020-12-14T01:30:00Z","end":"2020-12-14T02:00:00Z","htmlLink":""})");

  // A second calendar, found by its title.
  auto work = create({{"calendarId", " 仕事 "},
                      {"summary", "設計レビュー"},
                      {"start", "2020-12-14T09:00:00+09:00"},
                      {"end", "2020-12-14T09:30:00+09:00"}});
  ASSERT_TRUE(work.has_value()) << work.error();
  EXPECT_EQ((*work)["start"], "2020-12-14T00:00:00Z");
  // Outside the window listed below; the default calendar by its title.
  ASSERT_TRUE(create({{"calendarId", "Personal"},
                      {"summary", "翌年の予定"},
                      {"start", "2021-01-20T10:00:00Z"},
                      {"end", "2021-01-20T11:00:00Z"}})
                  .has_value());

  auto summaries = [](const CommandResult& events) {
    std::vector<std::string> out;
    if (!events) ADD_FAILURE() << events.error();
    if (events) {
      for (const auto& event : *events) out.push_back(event["summary"]);
    }
    return out;
  };
  const Json window_start = "2020-12-14T00:00:00Z";
  const Json window_end = "2020-12-15T00:00:00+00:00";
  // The default calendar only; then the one found by title; then, for an id
  // that names no calendar, every calendar by start time.
  EXPECT_EQ(summaries(list(nullptr, window_start, window_end, nullptr)),
            std::vector<std::string>{"打ち合わせ 🗓"});
  EXPECT_EQ(summaries(list("仕事", window_start, window_end, nullptr)), std::vector<std::string>{"設計レビュー"});
  EXPECT_EQ(summaries(list("no such calendar", window_start, window_end, nullptr)),
            (std::vector<std::string>{"設計レビュー", "打ち合わせ 🗓"}));
  EXPECT_EQ(summaries(list("no such calendar", window_start, window_end, 1)), std::vector<std::string>{"設計レビュー"});
  EXPECT_EQ(summaries(list("no such calendar", window_start, window_end, 0)),
            (std::vector<std::string>{"設計レビュー", "打ち合わせ 🗓"}));

  // A bound without a zone counts as absent: the window then starts now, so
  // an event of 2001 is not listed although the text names 2000.
  ASSERT_TRUE(create({{"summary", "昔の予定"}, {"start", "2001-01-01T10:00:00Z"}, {"end", "2001-01-01T11:00:00Z"}})
                  .has_value());
  EXPECT_EQ(summaries(list(nullptr, "2000-01-01T00:00:00Z", "2002-01-01T00:00:00Z", nullptr)),
            std::vector<std::string>{"昔の予定"});
  EXPECT_EQ(summaries(list(nullptr, "2000-01-01T00:00:00", "2002-01-01T00:00:00Z", nullptr)),
            std::vector<std::string>{});
  // Without bounds the window is now to now plus 30 days.
  auto iso_from_now = [](std::chrono::hours offset) {
    const std::time_t at = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + offset);
    std::tm parts{};
    gmtime_r(&at, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text);
  };
  using std::chrono::hours;
  ASSERT_TRUE(
      create({{"summary", "来週"}, {"start", iso_from_now(hours(24 * 7))}, {"end", iso_from_now(hours(24 * 7 + 1))}})
          .has_value());
  ASSERT_TRUE(
      create(
          {{"summary", "二か月後"}, {"start", iso_from_now(hours(24 * 60))}, {"end", iso_from_now(hours(24 * 60 + 1))}})
          .has_value());
  EXPECT_EQ(summaries(list("primary", nullptr, nullptr, nullptr)), std::vector<std::string>{"来週"});

  // Failures the store answers.
  EXPECT_EQ(create({{"calendarId", "存在しないカレンダー"},
                    {"summary", "s"},
                    {"start", "2020-12-14T10:30:00Z"},
                    {"end", "2020-12-14T11:00:00Z"}})
                .error(),
            "デスクトップのカレンダーに保存先のカレンダーが見つかりません");
  EXPECT_EQ(create({{"summary", "s"}, {"start", "2020-12-14T10:30:00"}, {"end", "2020-12-14T11:00:00Z"}}).error(),
            "event start and end are required");
}

// Refusals: run where no store answers. Each names what is missing and comes
// back within the call's bounded wait.
TEST_F(DesktopCalendarCommands, NoServicesOnTheBus) {
  const std::string missing =
      "デスクトップのカレンダーが見つかりません。カレンダーのサービス(evolution-data-server)が入っていないか、"
      "カレンダーが1つもありません。";
  EXPECT_EQ(call_json("apple_calendar_check_status", Json::object()).error(), missing);
  EXPECT_EQ(list(nullptr, nullptr, nullptr, nullptr).error(), missing);
  EXPECT_EQ(create({{"summary", "s"}, {"start", "2020-12-14T10:30:00Z"}, {"end", "2020-12-14T11:00:00Z"}}).error(),
            missing);
  auto debug = call_json("apple_calendar_debug_status", Json::object());
  ASSERT_TRUE(debug.has_value()) << debug.error();
  EXPECT_EQ((*debug)["ready"], false);
  EXPECT_EQ((*debug)["requestGranted"], false);
  EXPECT_EQ((*debug)["statusAfter"], "unavailable");
  EXPECT_EQ((*debug)["message"], missing);
}

TEST_F(DesktopCalendarCommands, RegistryThatNeverAnswers) {
  EXPECT_EQ(call_json("apple_calendar_check_status", Json::object()).error(),
            "デスクトップのカレンダー(Evolution Data Server)が10秒以内に応答しませんでした");
}

TEST_F(DesktopCalendarCommands, NoSessionBus) {
  auto refused = call_json("apple_calendar_check_status", Json::object());
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(
      refused.error().starts_with("デスクトップのカレンダーに接続できません。セッションバス(D-Bus)が見つかりません: "))
      << refused.error();
  // Without any settings program, the settings command says what to install.
  EXPECT_EQ(call_json("open_apple_calendar_privacy_settings", Json::object()).error(),
            "デスクトップのカレンダー設定が見つかりません。GNOME 設定(オンラインアカウント)、GNOME カレンダー、"
            "Evolution のいずれかをインストールしてください。");
}

// The settings command starts the desktop's calendar settings program and
// does not wait for it.
TEST_F(DesktopCalendarCommands, StoreOpensTheCalendarSettings) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data_home, nullptr);
  const std::filesystem::path applications = std::filesystem::path(data_home) / "applications";
  std::filesystem::create_directories(applications);
  const auto marker = dir_ / "settings-opened";
  // Written aside and renamed, so the marker never exists half written.
  testing::write_script(dir_ / "settings", "echo \"$@\" > '" + marker.string() + ".part' && mv '" + marker.string() +
                                               ".part' '" + marker.string() + "'\nexec sleep 600\n");
  testing::write_file(applications / "gnome-online-accounts-panel.desktop",
                      "[Desktop Entry]\nType=Application\nName=Online Accounts\nExec=" + (dir_ / "settings").string() +
                          " online-accounts\n");
  EXPECT_EQ(call_json("open_apple_calendar_privacy_settings", Json::object()).value(), nullptr);
  // The launched program writes its marker on its own schedule.
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(testing::read_file(marker), "online-accounts\n");
}

}  // namespace
}  // namespace velmora
