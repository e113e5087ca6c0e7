// The icon theme search: its roots, its order over roots, themes, categories and sizes, the
// pixmaps folder, the names it refuses, and the real themes of this machine.

#include "modules/tray/icons/search.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "modules/tray/icons/decode.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "unit/modules/tray/icons/fixtures.hpp"
#include "util/log.hpp"

namespace vindle::modules::tray::icons {
namespace {

using testing::icon_data;

// Builds search paths from XDG_DATA_HOME and HOME, then looks up icon names in temporary trees, in
// the fixture folders and in the machine's own themes. The order of theme_roots is the search
// order, with pixmaps_dir tried after the last root, so the path tests come first and the lookups
// build on them. Most lookups go through Tree, which gives paths relative to its temporary
// directory. The log tests lower the spdlog level before searching, since the lines they check are
// debug messages.
TEST(IconSearchPaths, RootsFollowTheBaseDirectories) {
  using Roots = std::vector<std::filesystem::path>;
  struct Case {
    std::optional<std::string> xdg_data_home;
    std::optional<std::filesystem::path> home;
    Roots expected;
  };
  // With neither variable usable the system folders still remain, so the list of roots is not
  // empty in any of these cases.
  const Case cases[] = {
      {"/data",
       "/home/u",
       {"/data/icons", "/home/u/.local/share/icons", "/usr/share/icons", "/usr/share/pixmaps"}},
      // Without XDG_DATA_HOME the data directory is ~/.local/share: that root comes twice.
      {std::nullopt,
       "/home/u",
       {"/home/u/.local/share/icons", "/home/u/.local/share/icons", "/usr/share/icons",
        "/usr/share/pixmaps"}},
      // A relative or empty XDG_DATA_HOME is ignored.
      {"data",
       "/home/u",
       {"/home/u/.local/share/icons", "/home/u/.local/share/icons", "/usr/share/icons",
        "/usr/share/pixmaps"}},
      {"",
       "/home/u",
       {"/home/u/.local/share/icons", "/home/u/.local/share/icons", "/usr/share/icons",
        "/usr/share/pixmaps"}},
      {"/data", std::nullopt, {"/data/icons", "/usr/share/icons", "/usr/share/pixmaps"}},
      {std::nullopt, std::nullopt, {"/usr/share/icons", "/usr/share/pixmaps"}},
  };
  for (const auto& c : cases) {
    const auto paths = IconSearchPaths::for_user(c.xdg_data_home, c.home);
    EXPECT_EQ(paths.theme_roots, c.expected) << c.xdg_data_home.value_or("(unset)");
    // The folder is also the last theme root, but it serves two layouts: as a root it is searched
    // for theme folders such as hicolor/48x48/apps, as pixmaps_dir for files lying directly in it.
    EXPECT_EQ(paths.pixmaps_dir, "/usr/share/pixmaps");
  }
  // The third argument takes the place of /usr/share for both system roots and the pixmaps folder;
  // the user's roots stay as they were.
  const auto moved = IconSearchPaths::for_user("/data", "/home/u", "/fixture");
  EXPECT_EQ(moved.theme_roots, (Roots{"/data/icons", "/home/u/.local/share/icons", "/fixture/icons",
                                      "/fixture/pixmaps"}));
  EXPECT_EQ(moved.pixmaps_dir, "/fixture/pixmaps");
}

TEST(IconSearchPaths, FromEnvironmentReadsXdgDataHomeAndHome) {
  test::ScopedEnv data("XDG_DATA_HOME", "/xdg/data");
  test::ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(
      IconSearchPaths::from_environment().theme_roots,
      (std::vector<std::filesystem::path>{"/xdg/data/icons", "/home/someone/.local/share/icons",
                                          "/usr/share/icons", "/usr/share/pixmaps"}));
  // A second guard on a variable that already has one. Locals are destroyed in reverse order, so
  // this one ends before the guard that set /xdg/data.
  test::ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(IconSearchPaths::from_environment().theme_roots.front(),
            "/home/someone/.local/share/icons");
}

// A private tree with four roots r1..r4 and a pixmaps folder "pix"; files are created empty,
// since the search only asks whether a path exists.
struct Tree {
  // Records the roots without creating them. A case that touches files under r4 alone therefore
  // also shows that missing roots are passed over.
  Tree() {
    for (const char* root : {"r1", "r2", "r3", "r4"})
      paths.theme_roots.push_back(dir.path() / root);
    paths.pixmaps_dir = dir.path() / "pix";
  }
  void touch(const std::string& relative) const { dir.write(relative, ""); }
  std::optional<std::string> find(std::string_view name, std::uint32_t size = 24) const {
    const auto found = find_icon_file(name, size, paths);
    if (!found) return std::nullopt;
    // lexically_relative works on the text of the path and does not resolve links, so a found
    // symlink is reported under its own name, not its target's.
    return found->lexically_relative(dir.path()).string();
  }

  test::TempDir dir;
  IconSearchPaths paths;
};

// The cases together fix how the search nests: roots outermost, then themes, then within a theme
// the scalable SVGs by category, and after them the PNGs by size and category. The pixmaps folder
// follows when all roots have failed.
TEST(FindIconFile, FollowsTheSearchOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::uint32_t size;
    std::optional<std::string> expected;
  };
  // Where a case lists several files, they differ in the level under test and often pull the other
  // way on an inner one. In "sizes outside, categories inside" a request for 24 finds no 24x24
  // folder, then goes through the categories of 48x48 as far as places before it turns to 32x32,
  // although apps is the earlier category.
  const Case cases[] = {
      {"a theme's scalable SVG before its PNGs",
       {"r1/hicolor/48x48/apps/x.png", "r1/hicolor/scalable/places/x.svg"},
       24,
       "r1/hicolor/scalable/places/x.svg"},
      {"plain before symbolic within a category",
       {"r1/hicolor/scalable/apps/x-symbolic.svg", "r1/hicolor/scalable/apps/x.svg"},
       24,
       "r1/hicolor/scalable/apps/x.svg"},
      {"categories before the plain/symbolic choice",
       {"r1/hicolor/scalable/status/x.svg", "r1/hicolor/scalable/apps/x-symbolic.svg"},
       24,
       "r1/hicolor/scalable/apps/x-symbolic.svg"},
      {"the requested size before the fixed ones",
       {"r1/hicolor/48x48/apps/x.png", "r1/hicolor/64x64/apps/x.png"},
       64,
       "r1/hicolor/64x64/apps/x.png"},
      {"sizes outside, categories inside",
       {"r1/hicolor/32x32/apps/x.png", "r1/hicolor/48x48/places/x.png"},
       24,
       "r1/hicolor/48x48/places/x.png"},
      {"fixed sizes in their order",
       {"r1/hicolor/16x16/apps/x.png", "r1/hicolor/22x22/apps/x.png"},
       64,
       "r1/hicolor/22x22/apps/x.png"},
      {"an earlier theme's PNG before a later theme's SVG",
       {"r1/hicolor/scalable/apps/x.svg", "r1/Papirus/16x16/places/x.png"},
       24,
       "r1/Papirus/16x16/places/x.png"},
      {"themes in their order",
       {"r1/hicolor/scalable/apps/x.svg", "r1/Papirus/scalable/apps/x.svg",
        "r1/breeze/scalable/apps/x.svg", "r1/Adwaita/scalable/apps/x.svg"},
       24,
       "r1/Adwaita/scalable/apps/x.svg"},
      {"an earlier root first",
       {"r2/Adwaita/scalable/apps/x.svg", "r1/hicolor/16x16/places/x.png"},
       24,
       "r1/hicolor/16x16/places/x.png"},
      {"the last root still before the pixmaps folder",
       {"pix/x.svg", "r4/hicolor/16x16/places/x.png"},
       24,
       "r4/hicolor/16x16/places/x.png"},
      {"pixmaps: SVG before PNG", {"pix/x.png", "pix/x.svg"}, 24, "pix/x.svg"},
      {"pixmaps: PNG", {"pix/x.png"}, 24, "pix/x.png"},
      {"other categories are not searched", {"r1/hicolor/48x48/legacy/x.png"}, 24, std::nullopt},
      {"other sizes are not searched", {"r1/hicolor/64x64/apps/x.png"}, 24, std::nullopt},
      {"other themes are not searched", {"r1/gnome/scalable/apps/x.svg"}, 24, std::nullopt},
      {"PNGs are not taken from scalable", {"r1/hicolor/scalable/apps/x.png"}, 24, std::nullopt},
      {"nothing anywhere", {}, 24, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new tree for each case, as files left from an earlier one could win the search.
    Tree tree;
    for (const auto& file : c.files) tree.touch(file);
    EXPECT_EQ(tree.find("x", c.size), c.expected) << c.what;
  }
}

// A hit is logged with its kind and full path, a miss with the name that was asked for.
TEST(FindIconFile, LogsWhatItFound) {
  struct Case {
    std::string file;
    std::string line;  // the path relative to the tree follows
  };
  const Case cases[] = {
      {"r1/hicolor/scalable/apps/x.svg", "Found SVG icon: "},
      {"r1/hicolor/scalable/apps/x-symbolic.svg", "Found symbolic SVG icon: "},
      {"r1/hicolor/16x16/apps/x.png", "Found PNG icon: "},
      {"pix/x.png", "Found pixmap icon: "},
  };
  for (const auto& c : cases) {
    Tree tree;
    tree.touch(c.file);
    log::Capture capture;
    // Both kinds of line are debug messages, which spdlog drops at its default level of info.
    spdlog::set_level(spdlog::level::debug);
    EXPECT_EQ(tree.find("x"), c.file);
    EXPECT_TRUE(capture.has(spdlog::level::debug, c.line + (tree.dir.path() / c.file).string()))
        << c.file;
  }
  Tree empty;
  log::Capture capture;
  spdlog::set_level(spdlog::level::debug);
  EXPECT_EQ(empty.find("x"), std::nullopt);
  // The whole list is compared: a miss logs this one line, not one for each path tried.
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"Icon not found: x"});
}

TEST(FindIconFile, ExistingMeansLinksFollowedAndDirectoriesToo) {
  Tree tree;
  // A directory with an icon's name is found; loading it fails later.
  std::filesystem::create_directories(tree.dir.path() / "r1/hicolor/scalable/apps/dir.svg");
  EXPECT_EQ(tree.find("dir"), "r1/hicolor/scalable/apps/dir.svg");

  tree.touch("target.png");
  // create_symlink does not make parent folders, so the size folder must exist first.
  std::filesystem::create_directories(tree.dir.path() / "r1/hicolor/24x24/apps");
  std::filesystem::create_symlink(tree.dir.path() / "target.png",
                                  tree.dir.path() / "r1/hicolor/24x24/apps/link.png");
  EXPECT_EQ(tree.find("link"), "r1/hicolor/24x24/apps/link.png");
  std::filesystem::create_symlink(tree.dir.path() / "missing.png",
                                  tree.dir.path() / "r1/hicolor/24x24/apps/dangling.png");
  // The link itself is there, but existence is asked of its target, so the search goes on and ends
  // empty.
  EXPECT_EQ(tree.find("dangling"), std::nullopt);
}

// A relative name with a slash is refused before any file can match. The files below lie exactly
// where plain joining would lead, so a miss can't be put down to an absent file.
TEST(FindIconFile, RelativeNamesWithASlashAreNotLookedUp) {
  Tree tree;
  // Joined to the first root's scalable/apps folder these would reach files outside the roots.
  tree.touch("outside.svg");
  // Also creates scalable/apps, without which the path with ".." checked below would not resolve.
  tree.touch("r1/hicolor/scalable/apps/sub/x.svg");
  tree.touch("x.png");
  // Makes the folder pix exist: on disk pix/../x.png leads to x.png only if pix is a real
  // directory.
  tree.touch("pix/other.png");
  // Four steps up from apps pass scalable, hicolor and r1 and end at the tree's own folder. If
  // this failed, the first lookup below would find nothing for the wrong reason.
  ASSERT_TRUE(std::filesystem::exists(tree.dir.path() /
                                      "r1/hicolor/scalable/apps/../../../../outside.svg"));
  log::Capture capture;
  spdlog::set_level(spdlog::level::debug);
  EXPECT_EQ(tree.find("../../../../outside"), std::nullopt);
  EXPECT_EQ(tree.find("sub/x"), std::nullopt);
  EXPECT_EQ(tree.find("../x"), std::nullopt);  // pix/../x.png
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{"Icon not found: ../../../../outside",
                                      "Icon not found: sub/x", "Icon not found: ../x"}));
}

TEST(FindIconFile, LongNamesAreNotFoundAndLoggedCut) {
  Tree tree;
  log::Capture capture;
  spdlog::set_level(spdlog::level::debug);
  // Far beyond the 255 bytes Linux filesystems commonly allow for a file name. Asking the system
  // about such a path gives an error, which has to end as an ordinary miss and not as an
  // exception.
  const std::string name(100000, 'n');
  EXPECT_EQ(tree.find(name), std::nullopt);
  // Stops the test here if nothing was logged, as the next line reads the first message.
  ASSERT_EQ(capture.messages().size(), 1u);
  // "Icon not found: " takes 16 characters, so at most 1083 are left for the name's 100000.
  EXPECT_LT(capture.messages()[0].size(), 1100u);
}

// An absolute name without an extension gets the same endings as a theme name: ".svg",
// "-symbolic.svg" and ".png". One file per tree shows that each ending is tried.
TEST(FindIconFile, AbsoluteNamesAreFoundWithAnAddedExtension) {
  for (const char* file : {"app/icon.svg", "app/icon-symbolic.svg", "app/icon.png"}) {
    Tree tree;
    tree.touch(file);
    const std::string name = (tree.dir.path() / "app/icon").string();
    EXPECT_EQ(tree.find(name), file);
  }
}

// What applications send: the absolute path of their own icon file.
TEST(FindIconFile, AnAbsolutePathToAnIconFileIsThatFile) {
  // Two ways lead to a result: a regular file with a decodable extension is returned as it stands,
  // and any other absolute name goes through the lookup that adds extensions. The files are empty,
  // so type and extension decide, not content.
  Tree tree;
  for (const char* file :
       {"app/icon.png", "app/icon.jpg", "app/icon.jpeg", "app/icon.svg", "app/UPPER.PNG",
        "app/Mixed.JpEg", "app/icon.xpm", "app/noext", "app/dir.png.svg", "target.png"}) {
    tree.touch(file);
  }
  const auto& root = tree.dir.path();
  // Stands beside app/dir.png.svg, so the name app/dir.png is turned down as a directory and then
  // found with ".svg" added.
  std::filesystem::create_directory(root / "app/dir.png");
  // Opening a FIFO for reading normally blocks until a writer comes, so it must not be taken for
  // an icon file despite its extension.
  ASSERT_EQ(mkfifo((root / "app/fifo.png").c_str(), 0600), 0);
  std::filesystem::create_symlink(root / "target.png", root / "app/link.png");
  std::filesystem::create_symlink(root / "app/dir.png", root / "app/link-to-dir.png");
  // The extension would be accepted; what rules the link out is that its target is a character
  // device.
  std::filesystem::create_symlink("/dev/null", root / "app/link-to-device.svg");
  std::filesystem::create_symlink(root / "app/fifo.png", root / "app/link-to-fifo.png");
  std::filesystem::create_symlink(root / "gone.png", root / "app/dangling.png");

  struct Case {
    std::string name;
    std::optional<std::string> expected;  // relative to the tree
  };
  const std::string app = (root / "app").string();
  // Extensions are added, not exchanged: app/icon.xpm would need app/icon.xpm.svg or the like, and
  // the app/icon.svg beside it does not match.
  const Case cases[] = {
      {app + "/icon.png", "app/icon.png"},
      {app + "/icon.jpg", "app/icon.jpg"},
      {app + "/icon.jpeg", "app/icon.jpeg"},
      {app + "/icon.svg", "app/icon.svg"},
      // The extension in any case, as the decoders choose by it.
      {app + "/UPPER.PNG", "app/UPPER.PNG"},
      {app + "/Mixed.JpEg", "app/Mixed.JpEg"},
      // A link to a regular file is followed, as in the themes.
      {app + "/link.png", "app/link.png"},
      // Not regular files: looked up like any other name, which finds nothing here...
      {app + "/fifo.png", std::nullopt},
      {app + "/link-to-dir.png", std::nullopt},
      {app + "/link-to-device.svg", std::nullopt},
      {app + "/link-to-fifo.png", std::nullopt},
      // ...or what the lookup has always found: the name with ".svg" added.
      {app + "/dir.png", "app/dir.png.svg"},
      {app + "/missing.png", std::nullopt},
      {app + "/dangling.png", std::nullopt},
      // Extensions that are not decoded, or none.
      {app + "/icon.xpm", std::nullopt},
      {app + "/noext", std::nullopt},
      // A relative path is never looked up, whatever it names.
      {"app/icon.png", std::nullopt},
      {"./app/icon.png", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tree.find(c.name), c.expected) << c.name;
}

// First the user's two roots are reached through the variables, then the system part of the
// fixtures through fixture_paths.
TEST(FindIconFile, FixtureRootsThroughTheEnvironment) {
  test::ScopedEnv data("XDG_DATA_HOME", icon_data("user").string());
  test::ScopedEnv home("HOME", icon_data("home").string());
  const auto paths = IconSearchPaths::from_environment();
  EXPECT_EQ(find_icon_file("vindle-test-user", 24, paths),
            icon_data("user/icons/Adwaita/scalable/apps/vindle-test-user.svg"));
  // No 18x18 folder holds this icon; 24x24 is among the fixed sizes tried after the requested one.
  EXPECT_EQ(find_icon_file("vindle-test-home", 18, paths),
            icon_data("home/.local/share/icons/breeze/24x24/actions/vindle-test-home.png"));
  // This icon lies in the system part of the fixtures, which the variables do not reach: the
  // system roots are the real /usr/share here.
  EXPECT_EQ(find_icon_file("vindle-test-app", 24, paths), std::nullopt);

  const auto fixture = testing::fixture_paths();
  EXPECT_EQ(find_icon_file("vindle-test-app", 32, fixture),
            icon_data("system/icons/hicolor/32x32/apps/vindle-test-app.png"));
  // The same icon exists at 32x32, but without an 18x18 file the fixed sizes begin with 48x48; the
  // nearest size is not looked for.
  EXPECT_EQ(find_icon_file("vindle-test-app", 18, fixture),
            icon_data("system/icons/hicolor/48x48/apps/vindle-test-app.png"));
  EXPECT_EQ(find_icon_file("vindle-test-status", 18, fixture),
            icon_data("system/icons/hicolor/scalable/status/vindle-test-status-symbolic.svg"));
  EXPECT_EQ(find_icon_file("vindle-test-loose", 18, fixture),
            icon_data("system/pixmaps/vindle-test-loose.png"));
}

// The themes the test machine installs (adwaita-icon-theme, hicolor-icon-theme with yad's icons,
// debconf's logo), found under the real /usr/share and loaded at a bar's slot size.
TEST(FindIconFile, RealThemesOfThisMachine) {
  // An empty home, with no XDG_DATA_HOME, puts both user roots in a folder without icons, so the
  // icons of whoever runs the test can't win over /usr/share.
  test::TempDir empty_home;
  const auto paths = IconSearchPaths::for_user(std::nullopt, empty_home.path());
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"audio-volume-high",
       "/usr/share/icons/Adwaita/scalable/status/audio-volume-high-symbolic.svg"},
      {"yad", "/usr/share/icons/hicolor/24x24/apps/yad.png"},
      {"debian-logo", "/usr/share/pixmaps/debian-logo.png"},
  };
  for (const auto& c : cases) {
    const auto found = find_icon_file(c.name, 24, paths);
    // Must stop the test on a miss, since found is dereferenced next.
    ASSERT_EQ(found, std::filesystem::path(c.expected)) << c.name;
    const auto icon = load_icon_file(*found, 24);
    // The longer side fills the slot, whatever size the file had.
    EXPECT_EQ(std::max(icon.width, icon.height), 24) << c.name;
    // Four bytes a pixel with no padding between rows. The cast makes the product a size_t rather
    // than an int.
    EXPECT_EQ(icon.bytes.size(), std::size_t(icon.width) * icon.height * 4) << c.name;
    std::size_t painted = 0;
    // Starts at 3 and steps by 4 to read the alpha byte of each pixel, counting those that are not
    // fully transparent.
    for (std::size_t i = 3; i < icon.bytes.size(); i += 4) painted += icon.bytes[i] != 0;
    // Dividing by 4 gives pixels, by 8 an eighth of them: a 24x24 icon has 2304 bytes, so more
    // than 72 of its 576 pixels must be painted. A blank image of the right size would fail here.
    EXPECT_GT(painted, icon.bytes.size() / 4 / 8) << c.name;
  }
  EXPECT_EQ(find_icon_file("vindle-no-such-icon-anywhere", 24, paths), std::nullopt);
}

}  // namespace
}  // namespace vindle::modules::tray::icons
