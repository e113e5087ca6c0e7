#pragma once

#include <filesystem>
#include <optional>

namespace vindle {

// The user's home directory: HOME when set and not empty, else the password database's entry of
// this user; nothing when neither gives one.
std::optional<std::filesystem::path> home_dir();

}  // namespace vindle
