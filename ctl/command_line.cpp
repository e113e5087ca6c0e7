#include "command_line.hpp"

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>
#include <vector>

#include "utf8.hpp"

namespace vindle::ctl {
namespace {

struct Subcommand {
  const char* name;
  const char* about;
  CommandKind kind;
};

// In the order of the help listing.
constexpr Subcommand kSubcommands[] = {
    {"show", "Show the bar", CommandKind::Show},
    {"hide", "Hide the bar", CommandKind::Hide},
    {"toggle", "Toggle bar visibility", CommandKind::Toggle},
    {"reload", "Reload configuration", CommandKind::Reload},
    {"quit", "Gracefully quit the daemon", CommandKind::Quit},
    {"status", "Get bar status", CommandKind::Status},
    {"update", "Force update a specific module", CommandKind::UpdateModule},
};

const Subcommand* find_subcommand(const std::string& name) {
  for (const auto& sub : kSubcommands) {
    if (name == sub.name) return &sub;
  }
  return nullptr;
}

// The module name goes into a JSON string, which can only hold UTF-8.
const CLI::Validator kUtf8Text(
    [](std::string& value) { return utf8::is_valid(value) ? std::string() : "invalid UTF-8"; }, "");

std::string unknown_subcommand(const std::string& name) {
  return "the subcommand '" + name + "' wasn't recognized";
}

std::string program_help(CLI::App& app) {
  // app.help() would describe the selected subcommand, which may be `help` itself.
  return app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
}

CommandLine usage_error(CLI::App& app, const std::string& message) {
  std::cerr << "error: " << message << "\n\n" << program_help(app);
  return {std::nullopt, 2};
}

// Names the first of the words the parser could not place: an option, or a subcommand that does
// not exist. Words after "--" are never options.
std::string unplaced(const std::vector<std::string>& unread) {
  auto word = unread.begin();
  const bool after_separator = *word == "--";
  if (after_separator) ++word;
  if (word == unread.end()) return "a subcommand is required but one was not provided";
  if (!after_separator && word->starts_with('-')) {
    return "the option '" + *word + "' wasn't recognized";
  }
  return unknown_subcommand(*word);
}

// `help` alone describes the program; `help NAME` describes one subcommand.
CommandLine print_help(CLI::App& app, const std::vector<std::string>& topics) {
  if (topics.empty()) {
    std::cout << program_help(app);
    return {std::nullopt, 0};
  }
  if (topics.size() > 1) {
    return usage_error(app, unknown_subcommand(topics[1]));
  }
  CLI::App* sub = nullptr;
  try {
    sub = app.get_subcommand(topics.front());
  } catch (const CLI::OptionNotFound&) {
    return usage_error(app, unknown_subcommand(topics.front()));
  }
  std::cout << sub->get_formatter()->make_help(sub, app.get_name() + " " + sub->get_name(),
                                               CLI::AppFormatMode::Normal);
  return {std::nullopt, 0};
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
  CLI::App app{"Control tool for vindle", "vindlectl"};
  app.set_version_flag("-V,--version", "vindlectl " VINDLE_VERSION);
  app.require_subcommand(1);

  std::string module;
  CLI::Option* module_option = nullptr;
  for (const auto& entry : kSubcommands) {
    auto* sub = app.add_subcommand(entry.name, entry.about);
    if (entry.kind == CommandKind::UpdateModule) {
      module_option = sub->add_option("module", module, "Module name to update")
                          ->type_name("MODULE")
                          ->required()
                          ->check(kUtf8Text);
    }
  }
  auto* help =
      app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  std::vector<std::string> topics;
  help->add_option("subcommand", topics, "The subcommand to describe")->type_name("SUBCOMMAND");

  if (argc <= 1) {
    std::cerr << program_help(app);
    return {std::nullopt, 2};
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {
      app.exit(e);  // help and version go to standard output
      return {std::nullopt, 0};
    }
    // With no subcommand matched, the parser complains that one is required and leaves the word
    // it could not place unread: name that word instead.
    const auto unread = app.remaining();
    if (app.get_subcommands().empty() && !unread.empty()) return usage_error(app, unplaced(unread));
    std::cerr << "error: " << e.what() << "\n\n" << app.help("", CLI::AppFormatMode::Normal);
    return {std::nullopt, 2};
  }
  if (help->parsed()) return print_help(app, topics);

  const auto chosen = app.get_subcommands();
  if (chosen.empty()) return usage_error(app, "a subcommand is required but one was not provided");
  const auto* entry = find_subcommand(chosen.front()->get_name());
  if (entry == nullptr) {
    return usage_error(app, unknown_subcommand(chosen.front()->get_name()));
  }
  if (entry->kind == CommandKind::UpdateModule && module_option->count() == 0) {
    return usage_error(app, "the following required argument was not provided: module");
  }
  return {IpcCommand{entry->kind, entry->kind == CommandKind::UpdateModule ? module : ""}, 0};
}

}  // namespace vindle::ctl
