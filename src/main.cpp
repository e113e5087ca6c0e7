// Entry point of the vindle daemon: command line, logging, then the daemon body.

#include <spdlog/spdlog.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>

#include "config/loader.hpp"
#include "config/text_file.hpp"
#include "daemon/state.hpp"
#include "util/debug_text.hpp"
#include "util/error.hpp"
#include "util/log.hpp"
#include "util/process.hpp"

namespace {

struct Cli {
  bool verbose = false;
  std::optional<std::string> config;  // accepted; the configuration is always found the usual way
  bool foreground = false;            // accepted; the daemon never detaches anyway
};

// Parses the command line. Returns the exit status when the process must end here (help,
// version, usage errors), nothing when the daemon should run.
std::optional<int> parse_command_line(int argc, char** argv, Cli& cli) {
  CLI::App app{"A configurable status bar for the vyx desktop suite", "vindle"};
  app.set_version_flag("-V,--version", "vindle " VINDLE_VERSION);
  app.require_subcommand(1);
  app.add_flag("-v,--verbose", cli.verbose, "Enable verbose logging");

  auto* daemon = app.add_subcommand("daemon", "Start the vindle daemon");
  daemon
      ->add_option("-c,--config", cli.config,
                   "Path to config file (default: ~/.config/vyx/init.lua); ignored: the "
                   "configuration is always read from vyx/init.lua, else vindle/config.toml, in "
                   "the configuration directory")
      ->option_text("CONFIG");
  daemon->add_flag("-f,--foreground", cli.foreground,
                   "Run in foreground (don't daemonize); has no effect: the daemon always runs in "
                   "the foreground");
  // --verbose is global: accepted after the subcommand as well.
  daemon->add_flag("-v,--verbose", cli.verbose, "Enable verbose logging");

  auto* help = app.add_subcommand("help", "Print this message or the help of the given subcommand");
  std::string help_topic;
  help->add_option("subcommand", help_topic, "The subcommand to describe");

  if (argc <= 1) {
    std::cerr << app.help();
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {
      app.exit(e);  // help and version go to standard output
      return 0;
    }
    std::cerr << "error: " << e.what() << "\n\n" << app.help("", CLI::AppFormatMode::Normal);
    return 2;
  }
  if (help->parsed()) {
    if (help_topic.empty()) {
      // app.help() would describe the selected subcommand, which is `help` itself.
      std::cout << app.get_formatter()->make_help(&app, "vindle", CLI::AppFormatMode::Normal);
    } else if (help_topic == "daemon") {
      std::cout << daemon->help();
    } else {
      std::cerr << "error: unrecognized subcommand '" << help_topic << "'\n";
      return 2;
    }
    return 0;
  }
  return std::nullopt;
}

// The configuration is always found in its two usual places: a user who names another file must
// learn that it is not read, and where to write instead.
void warn_config_ignored(const std::string& given) {
  const vindle::config::ConfigLoader files;
  spdlog::warn("Ignoring --config {}: the configuration is read from {}, else from {}",
               vindle::capped(vindle::config::path_text(given)),
               vindle::capped(vindle::config::path_text(files.lua_path())),
               vindle::capped(vindle::config::path_text(files.toml_path())));
}

// The error that ended the daemon: its outermost message, then, on a line of its own, what lies
// beneath it (why the X display could not be reached, say).
void log_daemon_error(const std::exception& e) {
  spdlog::error("Daemon error: {}", vindle::capped(e.what()));
  const auto* error = dynamic_cast<const vindle::Error*>(&e);
  if (error == nullptr || error->chain().size() < 2) return;
  const auto& chain = error->chain();
  std::string causes = chain[1];
  for (std::size_t i = 2; i < chain.size(); ++i) causes += ": " + chain[i];
  spdlog::error("Caused by: {}", vindle::capped(causes));
}

}  // namespace

int main(int argc, char** argv) {
  vindle::ignore_sigpipe();
  Cli cli;
  if (auto status = parse_command_line(argc, argv, cli)) return *status;

  vindle::log::init_logging(cli.verbose);
  spdlog::info("Starting vindle daemon");
  if (cli.config) warn_config_ignored(*cli.config);
  try {
    vindle::daemon::run();
  } catch (const std::exception& e) {
    log_daemon_error(e);
    vindle::exit_now(1);
  }
  vindle::exit_now(0);
}
