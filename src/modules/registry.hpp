#pragma once

// The modules of one configuration: one instance per configured name, each behind its own
// read-write lock, updated, queried and clicked by name.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/types.hpp"
#include "modules/module.hpp"

namespace vindle::modules {

// Builds a built-in module from the module records. A factory that returns null stands for a
// name the bar knows but builds nothing for: no entry and no log line.
using ModuleFactory = std::function<std::unique_ptr<Module>(const config::ModulesConfig&)>;

// Builds a script module from its name (without any "script:" prefix) and its record.
using ScriptFactory =
    std::function<std::unique_ptr<Module>(std::string_view name, const config::ScriptConfig&)>;

// How configured names become modules.
struct ModuleFactories {
  // Matched against the name exactly as written.
  std::map<std::string, ModuleFactory, std::less<>> builtins;
  // Names that match no built-in and name a configured script. While null, such names are
  // unknown modules.
  ScriptFactory script;
};

// One module's output, with the configured name that produced it.
struct NamedOutput {
  std::string name;
  ModuleOutput output;

  bool operator==(const NamedOutput&) const = default;
};

class ModuleRegistry {
 public:
  // A moment on the monotonic clock: when a module last changed, when outputs were taken.
  using Stamp = std::chrono::steady_clock::time_point;

  // The module types the bar builds. "tray" is made by `tray`, the live tray's module, when there
  // is a tray; without one, by a placeholder that never shows a block. Adding a type is one line
  // in registry.cpp.
  static ModuleFactories builtin_factories(ModuleFactory tray = {});

  // Builds one module for each distinct name of the three module lists, left, centre, then
  // right. Never fails: unknown names are logged and left out. The first form takes the built-in
  // table without a tray.
  static ModuleRegistry from_config(const config::BarConfig& config);
  static ModuleRegistry from_config(const config::BarConfig& config,
                                    const ModuleFactories& factories);

  // Stores `module` under `name`, replacing (and eventually destroying) any module there.
  void replace_module(std::string name, std::unique_ptr<Module> module);
  bool has_module(std::string_view name) const;

  // Updates every module, each under its write lock; true when any of them asked for a redraw.
  // The registry notes when each module last asked (see visit_changes).
  bool update_all();
  // The outputs of the named modules in the given order; names without a module are skipped and
  // a name given twice yields its output twice.
  std::vector<NamedOutput> outputs_for(std::span<const std::string> names) const;
  // Calls `visit(name, output)` for the named modules in the given order, skipping names without
  // a module, each under its read lock: with the output the module keeps (no copy) or else a new
  // one. Stops at the first call that returns false, and returns false then.
  template <class Visit>
  bool visit_outputs(std::span<const std::string> names, Visit&& visit) const;
  // As visit_outputs, but calls `visit(name, unchanged, output)`: `unchanged` is true when the
  // module keeps its output and nothing can have changed it since `since` (no update asked for a
  // redraw, no click, wheel step or update by name reached it); `output()` gives the output, kept
  // or made on demand, valid during the call. An unchanged output need not be looked at at all.
  template <class Visit>
  bool visit_changes(std::span<const std::string> names, Stamp since, Visit&& visit) const;
  // Appends the descriptors on which modules now await input of their own (Module::input_fd).
  void input_fds(std::vector<int>& fds) const;
  // Lets the module whose input arrives on `fd` take it (Module::take_input).
  void take_input(int fd);
  // Updates one module and drops the result. Unknown names do nothing.
  void update(std::string_view name);
  // The same through the module's `force_update`: what the user or a change of monitors asks
  // for by name.
  void force_update(std::string_view name);
  // Hands a press of a button other than the wheel's to one module. Unknown names do nothing.
  void dispatch_click(std::string_view name, std::uint8_t button, std::size_t block_index,
                      std::int16_t x, std::int16_t y);
  // Hands a wheel step (buttons 4 and 5) to one module. Unknown names do nothing.
  void dispatch_scroll(std::string_view name, bool up, std::size_t block_index, std::int16_t x,
                       std::int16_t y);

  // The configured lists, repeated and unknown names included.
  const std::vector<std::string>& left() const { return left_; }
  const std::vector<std::string>& center() const { return center_; }
  const std::vector<std::string>& right() const { return right_; }

 private:
  struct Entry {
    explicit Entry(std::unique_ptr<Module> m)
        : module(std::move(m)),
          keeps_output(module->kept_output() != nullptr),
          changed_at(std::chrono::steady_clock::now()) {}
    std::shared_mutex lock;
    std::unique_ptr<Module> module;
    // A module that builds its output on each call may show something new at any time; a kept
    // output changes only through the module's mutating calls.
    bool keeps_output;
    // The last time a mutating call could have changed the module's output.
    Stamp changed_at;
  };

  // The entries of the names of `names` when it is one of the configured lists (null for names
  // without a module), so that visiting it needs no lookup by name; else null.
  const std::vector<Entry*>* resolved(std::span<const std::string> names) const;
  // Resolves the configured lists again; after any change of the entries or lists.
  void resolve_lists();

  // Runs `body(Module&)` under the write lock of the module under `name`, if there is one.
  template <class F>
  void with_module(std::string_view name, F&& body);

  std::map<std::string, std::shared_ptr<Entry>, std::less<>> modules_;
  std::vector<std::string> left_;
  std::vector<std::string> center_;
  std::vector<std::string> right_;
  // The entries of left_, center_ and right_, in their order.
  std::vector<Entry*> resolved_[3];
};

template <class Visit>
bool ModuleRegistry::visit_outputs(std::span<const std::string> names, Visit&& visit) const {
  return visit_changes(names, Stamp::min(), [&](const std::string& name, bool, const auto& output) {
    return visit(name, output());
  });
}

template <class Visit>
bool ModuleRegistry::visit_changes(std::span<const std::string> names, Stamp since,
                                   Visit&& visit) const {
  const std::vector<Entry*>* entries = resolved(names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    Entry* entry = nullptr;
    if (entries != nullptr) {
      entry = (*entries)[i];
    } else if (const auto found = modules_.find(names[i]); found != modules_.end()) {
      entry = found->second.get();
    }
    if (entry == nullptr) continue;
    // A change in the same clock tick as `since` counts as a change. An unchanged module is
    // reached, under its lock, only when its output is asked for.
    const bool unchanged = entry->keeps_output && entry->changed_at < since;
    std::optional<std::shared_lock<std::shared_mutex>> lock;
    if (!unchanged) lock.emplace(entry->lock);
    std::optional<ModuleOutput> made;
    const auto output = [&]() -> const ModuleOutput& {
      if (!lock) lock.emplace(entry->lock);
      if (const ModuleOutput* kept = entry->module->kept_output()) return *kept;
      return made.emplace(entry->module->output());
    };
    if (!visit(names[i], unchanged, output)) return false;
  }
  return true;
}

}  // namespace vindle::modules
