/*
 * Turns the shared workspace list into styled blocks and sends clicks back to the window manager.
 * The first update starts a subscription that is handed the list and an event descriptor; from
 * then on the code here only reads the list, through its `with` accessor. The list's generation
 * number ties the parts together: update compares it to decide whether to redraw, and kept_output
 * compares it separately to decide whether to rebuild its blocks. Blocks are made one per entry
 * and in list order, which is what lets a click's block index be used as an index into the list.
 */
#include "modules/workspaces.hpp"

#include <spdlog/spdlog.h>

#include <string>
#include <utility>

#include "modules/i3/subscription.hpp"
#include "util/debug_text.hpp"

namespace vindle::modules {

namespace {

constexpr render::Color kWhite{1.0, 1.0, 1.0, 1.0};

// Visible and Hidden share the unfocused style. The result refers into `config`, so it must not
// outlive it.
const config::WorkspaceStateStyle& style_for(WorkspaceState state,
                                             const config::WorkspacesConfig& config) {
  switch (state) {
    case WorkspaceState::Focused:
      return config.focused;
    case WorkspaceState::Urgent:
      return config.urgent;
    case WorkspaceState::Visible:
    case WorkspaceState::Hidden:
      break;
  }
  return config.unfocused;
}

// Only a ColorError becomes an empty result; another exception would pass through to the caller.
std::optional<render::Color> parse_color(const std::string& text) {
  try {
    return render::Color::from_hex(text);
  } catch (const render::ColorError&) {
    return std::nullopt;
  }
}

render::BlockStyle block_style(const config::WorkspaceStateStyle& style,
                               const config::WorkspacesConfig& config) {
  render::BlockStyle block;
  block.foreground = render::Color::from_hex_or(style.foreground, kWhite);
  // Exactly "transparent" means no background; so does a colour that does not parse.
  if (style.background != "transparent") {
    if (const auto color = parse_color(style.background)) {
      block.background = render::Background::solid(*color);
    }
  }
  // An underline whose colour does not parse is left out altogether, whatever its width.
  if (style.underline) {
    if (const auto color = parse_color(style.underline->color)) {
      block.underline = render::LineStyle{*color, style.underline->width};
    }
  }
  block.font_size = config.font_size;
  block.padding = render::Insets{.left = 8.0, .right = 8.0, .top = 4.0, .bottom = 4.0};
  return block;
}

}  // namespace

std::vector<render::Block> workspace_blocks(const std::vector<Workspace>& entries,
                                            const config::WorkspacesConfig& config) {
  std::vector<render::Block> blocks;
  blocks.reserve(entries.size());
  for (const Workspace& entry : entries) {
    blocks.push_back(
        render::Block{block_style(style_for(entry.state, config), config), entry.name});
  }
  return blocks;
}

WorkspacesModule::WorkspacesModule(const config::WorkspacesConfig& config)
    : WorkspacesModule(config, i3::socket_candidates()) {}

WorkspacesModule::WorkspacesModule(const config::WorkspacesConfig& config,
                                   std::vector<i3::Socket> candidates)
    : config_(config),
      candidates_(std::move(candidates)),
      found_(i3::discover_socket(candidates_)) {}

void WorkspacesModule::start() {
  try {
    // Made before the subscription because the subscription is given a share of it.
    fetch_requests_ = std::make_shared<const EventFd>();
    subscription_ = i3::start_subscription(candidates_, found_, list_, fetch_requests_);
  } catch (const std::exception& e) {
    fetch_requests_.reset();  // nobody would read what a monitor change writes to it
    spdlog::warn("Failed to start the workspaces subscription: {}", e.what());
  }
}

bool WorkspacesModule::update() {
  if (!subscription_started_) {
    // Once per module: the thread keeps looking for the window manager itself.
    subscription_started_ = true;
    start();
  }
  const std::uint64_t generation =
      list_->with([](const WorkspaceList& list) { return list.generation; });
  // Several changes between two updates count as one: with 3 drawn and the list now at 5, this
  // call returns true and the next false. Both numbers start at 0, so nothing is reported until
  // the list first changes.
  if (generation == drawn_generation_) return false;
  drawn_generation_ = generation;
  return true;
}

// After a failed start there is no descriptor either, and this is then a plain update.
bool WorkspacesModule::force_update() {
  // Before the first update there is nothing to fetch again: subscribing fetches.
  if (fetch_requests_) fetch_requests_->notify();
  return update();
}

namespace {

void trace_focused(const WorkspaceList& list) {
  // Checking the level first avoids collecting names on each draw when tracing is off.
  if (list.entries.empty() || !spdlog::should_log(spdlog::level::trace)) return;
  std::vector<std::string> focused;
  for (const Workspace& entry : list.entries) {
    if (entry.state == WorkspaceState::Focused) focused.push_back(entry.name);
  }
  spdlog::trace("Render: workspaces with Focused state: {}", capped(debug_list(focused)));
}

}  // namespace

ModuleOutput WorkspacesModule::output() const {
  return list_->with([&](const WorkspaceList& list) -> ModuleOutput {
    if (list.entries.empty()) return {};
    trace_focused(list);
    return ModuleOutput{workspace_blocks(list.entries, config_)};
  });
}

const ModuleOutput* WorkspacesModule::kept_output() const {
  list_->with([&](const WorkspaceList& list) {
    trace_focused(list);
    // `kept_generation_` starts empty rather than 0, so the first call builds the blocks even for
    // a list still at generation 0.
    if (kept_generation_ == list.generation) return;
    kept_ = ModuleOutput{workspace_blocks(list.entries, config_)};
    kept_generation_ = list.generation;
  });
  return &kept_;
}

void WorkspacesModule::on_click(std::uint8_t button, std::size_t block_index, std::int16_t /*x*/,
                                std::int16_t /*y*/) {
  if (button != 1) return;
  const std::optional<std::string> name =
      list_->with([&](const WorkspaceList& list) -> std::optional<std::string> {
        // The list may have shrunk since the blocks were drawn: index 4 with three entries left is
        // ignored.
        if (block_index >= list.entries.size()) return std::nullopt;
        // The name is copied out, so the socket lookup and the switch run after the list access
        // has ended.
        return list.entries[block_index].name;
      });
  if (!name) return;
  // The window manager's workspace event brings the new focus into the list.
  if (const auto socket = i3::first_existing(candidates_)) i3::switch_workspace(*socket, *name);
}

}  // namespace vindle::modules
