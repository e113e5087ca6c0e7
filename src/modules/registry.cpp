/*
 * Builds the modules named in the bar's three lists, keeps each in a shared entry with its own
 * lock, and passes updates, clicks, wheel steps and input on to them. The map from name to entry
 * owns the modules; beside it, each list has a parallel row of plain entry pointers that spares
 * drawing the lookup by name. Those pointers hold only while the map and lists stay as they were,
 * so a change to either must be followed by resolve_lists. Entries also carry the time of their
 * last possible change, stamped by update_all and by calls aimed at one module.
 */
#include "modules/registry.hpp"

#include <spdlog/spdlog.h>

#include <iterator>
#include <mutex>
#include <utility>

#include "modules/battery.hpp"
#include "modules/cpu.hpp"
#include "modules/datetime.hpp"
#include "modules/memory.hpp"
#include "modules/quick_settings.hpp"
#include "modules/script.hpp"
#include "modules/status.hpp"
#include "modules/tray/tray_module.hpp"
#include "modules/window_title.hpp"
#include "modules/workspaces.hpp"
#include "util/debug_text.hpp"

namespace vindle::modules {

namespace {

// A factory building module type T from its record, the member `Record` of the module records.
template <class T, auto Record>
std::unique_ptr<Module> make(const config::ModulesConfig& modules) {
  // The record is a template argument, so each instantiation is a plain function of the same
  // signature and fits in the factory table without a capture.
  return std::make_unique<T>(modules.*Record);
}

// Names the bar knows but shows nothing for.
std::unique_ptr<Module> nothing(const config::ModulesConfig& /*modules*/) { return nullptr; }

std::unique_ptr<Module> tray_placeholder(const config::ModulesConfig& modules) {
  return tray::TrayModule::placeholder(modules.tray);
}

constexpr std::string_view kScriptPrefix = "script:";

}  // namespace

// An empty `tray` selects the placeholder. The names mapped to `nothing` are in the table so that
// from_config finds them and gives no "Unknown module" warning, though no entry is made for them.
ModuleFactories ModuleRegistry::builtin_factories(ModuleFactory tray) {
  using M = config::ModulesConfig;
  return ModuleFactories{
      .builtins =
          {
              {"datetime", make<DatetimeModule, &M::datetime>},
              {"cpu", make<CpuModule, &M::cpu>},
              {"memory", make<MemoryModule, &M::memory>},
              {"battery", make<BatteryModule, &M::battery>},
              {"quick_settings", make<QuickSettingsModule, &M::quick_settings>},
              {"status", make<StatusModule, &M::status>},
              {"window_title", make<WindowTitleModule, &M::window_title>},
              {"workspaces", make<WorkspacesModule, &M::workspaces>},
              {"tray", tray ? std::move(tray) : ModuleFactory(tray_placeholder)},
              {"network", nothing},
              {"pulseaudio", nothing},
          },
      .script = ScriptModule::create,
  };
}

ModuleRegistry ModuleRegistry::from_config(const config::BarConfig& config) {
  return from_config(config, builtin_factories());
}

ModuleRegistry ModuleRegistry::from_config(const config::BarConfig& config,
                                           const ModuleFactories& factories) {
  ModuleRegistry registry;
  for (const auto* list : {&config.modules_left, &config.modules_center, &config.modules_right}) {
    for (const std::string& name : *list) {
      // A name listed twice gets one module, shared by both places. Names that produced no module
      // are not remembered and are tried again at each mention.
      if (registry.has_module(name)) continue;

      std::unique_ptr<Module> module;
      // Built-in names win over scripts. With the built-in table, a script called "cpu" is reached
      // only as "script:cpu", since the whole name is looked up here.
      if (auto builtin = factories.builtins.find(name); builtin != factories.builtins.end()) {
        module = builtin->second(config.modules);
      } else {
        std::string_view lookup = name;
        // The prefix is optional and is cut only for the lookup; the module is registered under
        // the full name. So "script:foo" and "foo" share one record but make two modules.
        if (lookup.starts_with(kScriptPrefix)) lookup.remove_prefix(kScriptPrefix.size());
        auto script = config.modules.script.find(std::string(lookup));
        if (script == config.modules.script.end() || !factories.script) {
          spdlog::warn("Unknown module: {}", capped(name));
          continue;
        }
        spdlog::info("Loading script module: {}", capped(lookup));
        module = factories.script(lookup, script->second);
      }
      // A factory may return null; the name then stays without an entry, and its place in the
      // resolved list is a null pointer.
      if (module) registry.replace_module(name, std::move(module));
    }
  }
  registry.left_ = config.modules_left;
  registry.center_ = config.modules_center;
  registry.right_ = config.modules_right;
  // The calls from replace_module above resolved lists that were still empty, so the pointers are
  // filled in only here. They point at entries on the heap and stay right when the registry is
  // moved to the caller.
  registry.resolve_lists();
  return registry;
}

void ModuleRegistry::replace_module(std::string name, std::unique_ptr<Module> module) {
  // Replacing drops the map's handle on the old entry, which may free it at once. The resolved
  // pointers must be rebuilt before anyone follows them, and pointers taken earlier from
  // `resolved` must not be kept across this call.
  modules_.insert_or_assign(std::move(name), std::make_shared<Entry>(std::move(module)));
  resolve_lists();
}

void ModuleRegistry::resolve_lists() {
  const std::vector<std::string>* lists[] = {&left_, &center_, &right_};
  for (std::size_t g = 0; g < std::size(lists); ++g) {
    resolved_[g].clear();
    for (const std::string& name : *lists[g]) {
      const auto found = modules_.find(name);
      // A missing module still takes a slot, so index i here is index i in the list: {"cpu",
      // "network"} gives the cpu entry and then null.
      resolved_[g].push_back(found == modules_.end() ? nullptr : found->second.get());
    }
  }
}

const std::vector<ModuleRegistry::Entry*>* ModuleRegistry::resolved(
    std::span<const std::string> names) const {
  // The same storage, not merely equal names: a copy of a list is looked up by name.
  const std::vector<std::string>* lists[] = {&left_, &center_, &right_};
  for (std::size_t g = 0; g < std::size(lists); ++g) {
    // Empty lists may have the same null data pointer, so an empty span can match another group
    // than its own; the result is an empty row either way.
    if (names.data() == lists[g]->data() && names.size() == lists[g]->size() &&
        resolved_[g].size() == names.size()) {
      return &resolved_[g];
    }
  }
  return nullptr;
}

bool ModuleRegistry::has_module(std::string_view name) const {
  return modules_.find(name) != modules_.end();
}

bool ModuleRegistry::update_all() {
  bool changed = false;
  std::optional<Stamp> now;  // read once, and only when a module changed
  for (auto& [name, entry] : modules_) {
    // Only one entry is locked at a time, and its lock is released before the next module runs.
    std::unique_lock lock(entry->lock);
    // Every module is updated, whatever the others returned.
    if (entry->module->update()) {
      changed = true;
      // All modules that changed in this pass get the same stamp, taken just after the first of
      // them.
      if (!now) now = std::chrono::steady_clock::now();
      entry->changed_at = *now;
    }
  }
  return changed;
}

std::vector<NamedOutput> ModuleRegistry::outputs_for(std::span<const std::string> names) const {
  std::vector<NamedOutput> outputs;
  outputs.reserve(names.size());
  for (const std::string& name : names) {
    auto found = modules_.find(name);
    // Names without a module are left out, so positions in the result need not match those in
    // `names`; each output carries its name instead.
    if (found == modules_.end()) continue;
    std::shared_lock lock(found->second->lock);
    outputs.push_back(NamedOutput{name, found->second->module->output()});
  }
  return outputs;
}

void ModuleRegistry::input_fds(std::vector<int>& fds) const {
  for (const auto& [name, entry] : modules_) {
    std::shared_lock lock(entry->lock);
    // Descriptors are appended and the vector is not cleared first; modules that answer -1 add
    // nothing.
    if (const int fd = entry->module->input_fd(); fd >= 0) fds.push_back(fd);
  }
}

void ModuleRegistry::take_input(int fd) {
  for (auto& [name, entry] : modules_) {
    // The write lock is taken even to compare descriptors, because a shared lock cannot be
    // upgraded and take_input may follow. No stamp is set here: what arrived shows with the next
    // update.
    std::unique_lock lock(entry->lock);
    if (entry->module->input_fd() == fd) {
      entry->module->take_input();
      return;
    }
  }
}

template <class F>
void ModuleRegistry::with_module(std::string_view name, F&& body) {
  auto found = modules_.find(name);
  if (found == modules_.end()) return;
  // Holding the shared handle keeps the entry alive even if `body` leads to its replacement.
  std::shared_ptr<Entry> entry = found->second;
  // Declared after the handle, so it is destroyed first: the mutex is unlocked before the entry
  // can be freed. The lock is not recursive, so `body` must not come back through the registry to
  // the same module.
  std::unique_lock lock(entry->lock);
  std::forward<F>(body)(*entry->module);
  // Whatever it returned: a click or an update by name may change what the module shows.
  entry->changed_at = std::chrono::steady_clock::now();
}

void ModuleRegistry::update(std::string_view name) {
  // The module's answer is dropped, so the caller learns of a change only through the stamp.
  with_module(name, [](Module& m) { m.update(); });
}

void ModuleRegistry::force_update(std::string_view name) {
  with_module(name, [](Module& m) { m.force_update(); });
}

void ModuleRegistry::dispatch_click(std::string_view name, std::uint8_t button,
                                    std::size_t block_index, std::int16_t x, std::int16_t y) {
  with_module(name, [&](Module& m) { m.on_click(button, block_index, x, y); });
}

void ModuleRegistry::dispatch_scroll(std::string_view name, bool up, std::size_t block_index,
                                     std::int16_t x, std::int16_t y) {
  with_module(name, [&](Module& m) { m.on_scroll(up, block_index, x, y); });
}

}  // namespace vindle::modules
