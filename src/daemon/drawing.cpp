// Drawing a frame: the modules' outputs are collected once, laid out per bar and copied into
// every bar window with one PutImage each.

#include <cairo.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "daemon/state.hpp"
#include "util/error.hpp"

namespace vindle::daemon {
namespace {

void check_cairo(cairo_t* cr) {
  const auto status = cairo_status(cr);
  if (status != CAIRO_STATUS_SUCCESS) throw Error(cairo_status_to_string(status));
}

}  // namespace

void DaemonState::draw_bar() {
  const auto background = config_to_background(config_.background);
  const double height = config_.height;
  auto plan = plan_frame(registry_->outputs_for(registry_->left()),
                         registry_->outputs_for(registry_->center()),
                         registry_->outputs_for(registry_->right()));

  // The memory and battery modules ask for a frame on every tick although their text rarely
  // changes: a frame identical to the one in the windows is neither laid out nor sent again.
  // Its hit regions are those of the frame already drawn.
  if (drawn_plan_ && same_frame(*drawn_plan_, plan)) {
    spdlog::debug("Drew bar with {} blocks to {} monitors", last_block_count_, bars_.size());
    return;
  }
  drawn_plan_.reset();

  const render::Insets padding{config_.padding.left, config_.padding.right, config_.padding.top,
                               config_.padding.bottom};
  std::size_t blocks_drawn = 0;
  for (std::size_t i = 0; i < bars_.size(); ++i) {
    const auto& bar = bars_[i];
    const auto width = bar.width();
    if (surface_->width() != width || surface_->height() != config_.height) {
      surface_ = with_context("Failed to resize render surface",
                              [&] { return render::RenderSurface(width, config_.height); });
    }
    {
      auto context = surface_->context();
      cairo_t* cr = context.get();
      cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
      cairo_paint(cr);
      check_cairo(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      background.apply(cr, 0, 0, width, height);
      cairo_rectangle(cr, 0, 0, width, height);
      cairo_fill(cr);
      check_cairo(cr);

      const auto placed = plan.layout.compute(*text_renderer_, cr, padding, width, height);
      block_owners_[bar.window()] = block_owners_for(placed, plan.owners);
      // On the first bar, the XEmbed tray icons are placed over the "tray" block here.
      for (const auto& block : placed) block.render(cr, *text_renderer_);
      if (i == 0) {
        // ... and the StatusNotifierItem icons drawn after them.
        sni_positions_.clear();
      }
      blocks_drawn = placed.size();
    }
    surface_->copy_to_window(*connection_, bar.window(), bar.gc());
  }
  last_block_count_ = blocks_drawn;
  spdlog::debug("Drew bar with {} blocks to {} monitors", blocks_drawn, bars_.size());
  drawn_plan_ = std::move(plan);
}

}  // namespace vindle::daemon
