#pragma once

#include <span>

#include "core/app/command.h"

namespace velmora {

// Every command the interface can call.
[[nodiscard]] std::span<const CommandSpec> command_table();

}  // namespace velmora
