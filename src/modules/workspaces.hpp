#pragma once

// The workspaces of an i3-compatible window manager, one block per workspace styled by its
// state; a left click switches to the clicked workspace. A thread of the module's own follows the
// window manager's workspace and output events and keeps the shared list current.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "config/types.hpp"
#include "modules/i3/client.hpp"
#include "modules/module.hpp"
#include "modules/workspace_list.hpp"
#include "util/event_fd.hpp"

namespace vindle::modules {

// The blocks that show `entries`, in their order, styled by `config`.
std::vector<render::Block> workspace_blocks(const std::vector<Workspace>& entries,
                                            const config::WorkspacesConfig& config);

class WorkspacesModule final : public Module {
 public:
  // Looks for the window manager's socket where the environment says; connects to nothing yet.
  explicit WorkspacesModule(const config::WorkspacesConfig& config);
  // Looks for it among `candidates`, in order.
  WorkspacesModule(const config::WorkspacesConfig& config, std::vector<i3::Socket> candidates);

  std::string_view name() const override { return "workspaces"; }
  ModuleOutput output() const override;
  // The blocks of the list as it is now, made anew only when the list changed since the last
  // call. Like every module operation, called from the main thread only.
  const ModuleOutput* kept_output() const override;
  std::uint64_t interval() const override { return 1000; }
  // Starts the subscription on the first call, also when no socket was found yet: it looks again
  // on every attempt. True once after each change of the list, so that a switch is drawn.
  bool update() override;
  // As update, and has the subscription thread fetch the list again (after a change of monitors
  // the window manager may have closed or moved workspaces); the change it brings is reported by
  // a later update. Never waits for the window manager.
  bool force_update() override;
  // Button 1 switches to the workspace of the clicked block in the list as it is now, through
  // the socket found now.
  void on_click(std::uint8_t button, std::size_t block_index, std::int16_t x,
                std::int16_t y) override;

 private:
  void start();

  config::WorkspacesConfig config_;
  std::vector<i3::Socket> candidates_;
  std::optional<i3::Socket> found_;  // what the search at construction found (and logged)
  std::shared_ptr<SharedWorkspaceList> list_ = std::make_shared<SharedWorkspaceList>();
  // Notified to have the subscription thread fetch the list again; made with the subscription.
  std::shared_ptr<const EventFd> fetch_requests_;
  bool subscription_started_ = false;
  std::uint64_t drawn_generation_ = 0;
  // What kept_output lends, and the generation of the list it was made from.
  mutable ModuleOutput kept_;
  mutable std::optional<std::uint64_t> kept_generation_;
  // Destroying the module stops the subscription thread, which closes its connection, and
  // waits for it.
  std::jthread subscription_;
};

}  // namespace vindle::modules
