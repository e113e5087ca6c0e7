#pragma once

// The pure pieces of drawing a frame: what the configured background becomes, how the modules'
// outputs become one layout with the owner of every block, and the hit regions a frame leaves.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/types.hpp"
#include "modules/registry.hpp"
#include "render/gradient.hpp"
#include "render/layout.hpp"

namespace vindle::bars {

// One drawn block's hit region, in its bar window's pixels, without the block's margins.
struct BlockOwner {
  std::string module_name;
  std::size_t block_index = 0;  // position of the block in its module's output
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  bool operator==(const BlockOwner&) const = default;
};

// One drawn StatusNotifierItem icon, in the first bar's pixels.
struct SniIconPosition {
  std::string key;  // the service key of the item drawn there: a click goes to that item
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  bool operator==(const SniIconPosition&) const = default;
};

// The configured bar background as something to paint. Throws Error "Invalid background color:
// {}" or "Invalid gradient color: {}" over the colour's own error.
render::Background config_to_background(const config::BackgroundConfig& background);

// How every bar of a frame is painted.
struct FrameStyle {
  render::Background background;  // over the whole bar, under the blocks
  std::uint16_t height = 0;       // the configured bar height; the windows' own are not consulted
  render::Insets padding;         // around the three groups of blocks

  bool operator==(const FrameStyle&) const = default;
};

// The blocks of one frame and, in the same order as Layout::compute returns them, the module
// name and block index that own each one.
struct FramePlan {
  render::Layout layout;
  std::vector<std::pair<std::string, std::size_t>> owners;
};

// Lays the three groups' outputs out as one frame. The right group's blocks keep their display
// order in the layout, which places them from the last to the first; its owners are listed
// reversed to match.
FramePlan plan_frame(const std::vector<modules::NamedOutput>& left,
                     const std::vector<modules::NamedOutput>& center,
                     const std::vector<modules::NamedOutput>& right);

// True when two plans would draw the same frame.
bool same_frame(const FramePlan& a, const FramePlan& b);

// The outputs of the three groups, each paired with its module's name: what a frame is planned
// from.
struct FrameOutputs {
  std::vector<modules::NamedOutput> left;
  std::vector<modules::NamedOutput> center;
  std::vector<modules::NamedOutput> right;
  // When the outputs were last found to be what the modules show.
  modules::ModuleRegistry::Stamp taken_at{};

  // Equal outputs, whenever taken.
  bool operator==(const FrameOutputs& other) const {
    return left == other.left && center == other.center && right == other.right;
  }
};

FramePlan plan_frame(const FrameOutputs& outputs);

// The outputs of `registry`'s three groups now, or nothing when they equal `drawn` (null: no
// frame drawn yet, so never equal), which is then marked as taken now. Only the outputs that can
// have changed since `drawn` was taken are looked at, each once: a kept output that nothing
// changed is not looked at, one that changed is compared where it lies. While they equal `drawn`
// nothing is copied, which is what a tick that changed nothing costs.
std::optional<FrameOutputs> outputs_if_changed(const modules::ModuleRegistry& registry,
                                               FrameOutputs* drawn);

// Pairs positioned blocks with their owners (as many as the shorter list holds).
std::vector<BlockOwner> block_owners_for(
    const std::vector<render::PositionedBlock>& placed,
    const std::vector<std::pair<std::string, std::size_t>>& owners);

}  // namespace vindle::bars
