/*
 * Turns a key combination into keybinder's string: the set modifier tags in a fixed order, then
 * the key name.
 */
#include "shell/gtk/keys.h"

namespace velmora::shell::gtk {

std::string keystring_for(const KeyCombination& keys) {
  std::string text;
  if (keys.control) text += "<Ctrl>";
  if (keys.alt) text += "<Alt>";
  if (keys.shift) text += "<Shift>";
  if (keys.super) text += "<Super>";
  text += keys.key;
  return text;
}

}  // namespace velmora::shell::gtk
