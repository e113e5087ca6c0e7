// The icon decoder's workers: a decode that never ends (a file on a file system that does not
// answer) holds up no other item, and its file is not tried again while that decode hangs.

#include "modules/tray/icons/decoder.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/hostile_icons.hpp"
#include "support/icons_probe.hpp"
#include "support/stalled_mount.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "util/log.hpp"

namespace vindle::modules::tray::icons {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<const IconData> named(const std::filesystem::path& path) {
  return std::make_shared<const IconData>(IconData::from_sni(path.string(), std::nullopt));
}

TEST(IconDecoder, ADecodeThatNeverEndsHoldsUpNoOtherItem) {
  test::StalledMount stalled;
  if (!stalled.mounted()) GTEST_SKIP() << stalled.why();
  test::TempDir dir;
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back(dir.path() / fmt::format("other-{}.png", i));
    ASSERT_TRUE(test::write_gradient_png(files.back(), 32 + i));
  }
  log::Capture logs;
  // Absolute names only: no theme is searched.
  IconDecoder decoder(IconSearchPaths{});
  const auto stuck = stalled.path() / "icon.png";
  decoder.submit({"stuck", 1, named(stuck), 18, true});

  std::vector<DecodedIcon> done;
  // Takes, as ticks do, until the request `ticket` is answered; its icon, or nothing.
  const auto answer = [&](std::uint64_t ticket) -> const PreparedIcon* {
    const auto find = [&] {
      return std::find_if(done.begin(), done.end(),
                          [&](const DecodedIcon& d) { return d.ticket == ticket; });
    };
    test::wait_until(
        [&] {
          for (auto& icon : decoder.take()) done.push_back(std::move(icon));
          return find() != done.end();
        },
        60s);
    return find() != done.end() ? &find()->icon : nullptr;
  };

  // The other item's icon keeps changing, each change answered with its image.
  for (std::uint64_t i = 0; i < files.size(); ++i) {
    decoder.submit({"other", 2 + i, named(files[i]), 18, false});
    const PreparedIcon* icon = answer(2 + i);
    ASSERT_TRUE(icon) << "change " << i;
    EXPECT_TRUE(icon->has_image());
  }
  EXPECT_TRUE(logs.has(spdlog::level::warn,
                       "Icon decoding runs past 3 s: left to end alone, the others go on"));

  // Named again while that decode hangs, the file is not tried: the item shows its placeholder.
  decoder.submit({"stuck", 10, named(stuck), 18, false});
  const PreparedIcon* again = answer(10);
  ASSERT_TRUE(again);
  EXPECT_TRUE(test::IconsProbe::is_placeholder(*again));
  // The file system gone, the decode left behind ends; what it made is dropped, and the file
  // fails at once.
  stalled.release();
  EXPECT_TRUE(test::wait_until([&] { return test::IconsProbe::left_behind(decoder) == 0; }, 60s));
  decoder.submit({"stuck", 11, named(stuck), 18, false});
  ASSERT_TRUE(answer(11));
  EXPECT_TRUE(std::none_of(done.begin(), done.end(), [](const auto& d) { return d.ticket == 1; }));
}

}  // namespace
}  // namespace vindle::modules::tray::icons
