/*
 * Checks that keystring_for writes modifier tags in Ctrl, Alt, Shift, Super order whatever order
 * the initializer uses, and leaves a key with no modifiers unchanged.
 */
#include "shell/gtk/keys.h"

#include <gtest/gtest.h>

namespace velmora::shell::gtk {
namespace {

TEST(Keys, KeystringForEachVoiceShortcut) {
  struct Case {
    KeyCombination keys;
    std::string_view keystring;
  };
  const Case cases[] = {
      {{.control = true, .key = "space"}, "<Ctrl>space"},
      {{.alt = true, .key = "space"}, "<Alt>space"},
      {{.shift = true, .super = true, .key = "space"}, "<Shift><Super>space"},
      {{.super = true, .key = "space"}, "<Super>space"},
      {{.control = true, .alt = true, .shift = true, .super = true, .key = "k"}, "<Ctrl><Alt><Shift><Super>k"},
      {{.key = "F9"}, "F9"},
  };
  // The streamed keystring names the failing case, since all cases share one EXPECT.
  for (const auto& c : cases) EXPECT_EQ(keystring_for(c.keys), c.keystring) << "case: " << c.keystring;
}

}  // namespace
}  // namespace velmora::shell::gtk
