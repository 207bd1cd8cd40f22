#pragma once
// Global shortcuts on X11 go through keybinder, which names a combination the
// way GTK accelerators do: "<Ctrl>space", "<Super><Shift>space".

#include <string>

#include "shell/shell.h"

namespace velmora::shell::gtk {

// The keybinder key string for a combination, modifiers in a fixed order
// (Ctrl, Alt, Shift, Super) before the key name.
[[nodiscard]] std::string keystring_for(const KeyCombination& keys);

}  // namespace velmora::shell::gtk
