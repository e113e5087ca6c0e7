#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace vindle::modules::tray::icons {

// The whole content of an icon file. Only a regular file (links followed) of at most `max_bytes`
// is read: a FIFO, a device or a directory with an icon's name is refused without blocking, and a
// huge file without reading it. Throws Error with the reason ("not a regular file", "file too
// large: ...", or the OS error).
std::vector<std::uint8_t> read_icon_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace vindle::modules::tray::icons
