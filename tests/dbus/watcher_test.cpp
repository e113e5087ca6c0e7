// The StatusNotifierWatcher service on a private bus, driven by a client connection of the test
// and by the command-line tools: ids, ownership checks, events, signals, properties, errors and
// the introspection text.

#include "modules/tray/sni/watcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>

#include "modules/tray/sni/bus_connection.hpp"
#include "modules/tray/sni/watcher_interface.hpp"
#include "support/bus_client.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/session_bus.hpp"
#include "support/wait.hpp"
#include "util/log.hpp"
#include "util/log_limiter.hpp"

namespace vindle::modules::tray::sni {
namespace {

using namespace std::chrono_literals;
using test::BusClient;
using Kind = WatcherEvent::Kind;

// Empties the channel over and over until at least count events have come or 5 s have passed. It
// returns what it got either way, so the result may be shorter than count, or longer if more were
// queued; callers check the size or compare the whole vector.
std::vector<WatcherEvent> take_events(Receiver<WatcherEvent>& events, std::size_t count) {
  std::vector<WatcherEvent> out;
  test::wait_until(
      [&] {
        while (auto event = events.try_recv()) out.push_back(*event);
        return out.size() >= count;
      },
      5s);
  return out;
}

// Takes what is in the channel now, without waiting. Tests call it right after a method's reply,
// so they rely on the watcher queuing its event before it answers. It also empties the channel,
// which lets loops check one registration at a time.
std::vector<WatcherEvent> queued_events(Receiver<WatcherEvent>& events) {
  std::vector<WatcherEvent> out;
  while (auto event = events.try_recv()) out.push_back(*event);
  return out;
}

// D-Bus arguments travel as a tuple, hence "(s)" and not "s". The result is a floating GVariant
// holding its own copy of the text, meant to be handed to one call.
GVariant* one_string(const std::string& text) { return g_variant_new("(s)", text.c_str()); }

const std::string kRegisterItem = std::string(kWatcherInterface) + ".RegisterStatusNotifierItem";
const std::string kRegisterHost = std::string(kWatcherInterface) + ".RegisterStatusNotifierHost";

// The bus, our connection and its thread, without the watcher.
class BusTest : public ::testing::Test {
 protected:
  // The order of these members matters: each is built from the ones above it and destroyed before
  // them. The bus has to run before its address can be read, and it goes last, after the
  // connection and the thread.
  test::SessionBus bus;
  // connect_session_bus is given no address, so this variable has to point to the private bus
  // before the connection below is made.
  test::ScopedEnv env{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
  // Captures from before the watcher starts, so that the start line is among the messages.
  log::Capture log;
  DbusThread thread;
  GDBusConnectionPtr connection = connect_session_bus(thread, 5s);
  // Filled by start_watcher. Declared last, it is destroyed first, while the connection and its
  // thread still exist.
  WatcherRegistration served;
};

// A watcher serving, and a client that calls it and listens to its signals.
class WatcherTest : public BusTest {
 protected:
  // Runs while the fixture is being built, after the base's members, so each test body begins with
  // the name owned. Tests in which starting must fail, or which need another owner first, use
  // BusTest and call start_watcher themselves.
  StartedWatcher watcher = start_watcher(connection.get(), thread, served);
  // A connection of its own, so its unique name differs from the watcher's and the ownership
  // checks see a real outside caller.
  BusClient client{bus.address()};

  // Listening starts before the test body, so that no signal caused by it can be missed.
  void SetUp() override { client.listen(kWatcherInterface); }

  // The reply to the property read as GVariant text: a tuple holding a variant. One item prints as
  // (<['id']>,).
  std::string registered_items() const {
    return client.watcher_property("RegisteredStatusNotifierItems");
  }
};

TEST_F(WatcherTest, StartsOnceItOwnsTheName) {
  EXPECT_TRUE(log.has(spdlog::level::info, "StatusNotifierWatcher service started"));
  // An empty array has no element to show its type, so GVariant prints it with the annotation @as.
  EXPECT_EQ(registered_items(), "(<@as []>,)");
  EXPECT_EQ(client.watcher_property("IsStatusNotifierHostRegistered"), "(<false>,)");
  EXPECT_EQ(client.watcher_property("ProtocolVersion"), "(<0>,)");
}

TEST_F(WatcherTest, AnObjectPathIsNamedAfterTheCallersUniqueName) {
  // Given a path alone, the watcher has to add whose object it is: a caller named :1.5 would get
  // the id ":1.5:/StatusNotifierItem".
  ASSERT_TRUE(client.watcher(kRegisterItem, one_string("/StatusNotifierItem")).ok());
  const std::string id = client.unique_name() + ":/StatusNotifierItem";
  EXPECT_EQ(registered_items(), "(<['" + id + "']>,)");
  EXPECT_EQ(queued_events(watcher.events), (std::vector<WatcherEvent>{{Kind::ItemRegistered, id}}));
  // The method's reply says nothing of when the signal has been received, so the signal is waited
  // for before the list is compared.
  ASSERT_TRUE(client.wait_for_signals(1));
  EXPECT_EQ(client.heard(),
            (std::vector<std::string>{"StatusNotifierItemRegistered('" + id + "',)"}));
  EXPECT_TRUE(log.has(spdlog::level::info, "SNI item registered: " + id));
}

TEST_F(WatcherTest, ABusNameOfTheCallersOwnIsKeptAsItIs) {
  // In D-Bus's RequestName, flag 4 means do not queue: a name held by another gives a failure
  // code, not a place in line. The answer 1 means the caller is now the primary owner.
  ASSERT_EQ(client.request_name("org.example.App", 4), 1u);
  // Three forms that name their own bus name: a well-known name, one with a path after it, and the
  // unique name. Unlike a bare path, these become the id unchanged.
  const std::vector<std::string> services = {
      "org.example.App", "org.example.App/StatusNotifierItem", client.unique_name()};
  for (const auto& service : services) {
    SCOPED_TRACE(service);
    ASSERT_TRUE(client.watcher(kRegisterItem, one_string(service)).ok());
    EXPECT_EQ(queued_events(watcher.events),
              (std::vector<WatcherEvent>{{Kind::ItemRegistered, service}}));
    // The quotes make this a match of the whole id. Without them "org.example.App" would also be
    // found inside "org.example.App/StatusNotifierItem".
    EXPECT_NE(registered_items().find("'" + service + "'"), std::string::npos);
  }
  EXPECT_TRUE(client.wait_for_signals(services.size()));
}

// Only the owner of a bus name may register it: the host would read, and clicks would call, the
// objects of whatever name anyone gave.
TEST_F(WatcherTest, ABusNameTheCallerDoesNotOwnIsRefused) {
  // A second connection, so that some of the names below do have an owner, just not the caller.
  BusClient other(bus.address());
  ASSERT_EQ(other.request_name("org.example.Other", 4), 1u);
  // Covers names another connection holds, by well-known and unique name, with and without a path,
  // and names nobody holds. Both kinds get the same error, and a path after the name does not get
  // round the check.
  const std::vector<std::string> services = {
      "org.example.Other", "org.example.Other/StatusNotifierItem",       "org.example.Nobody",
      other.unique_name(), other.unique_name() + ":/StatusNotifierItem", ":1.57:/org/example/Item"};
  for (const auto& service : services) {
    SCOPED_TRACE(service);
    const auto result = client.watcher(kRegisterItem, one_string(service));
    EXPECT_EQ(result.error_name, "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_NE(result.error_message.find("is not owned by the caller"), std::string::npos)
        << result.error_message;
  }
  // A refusal has to leave no trace but its reply and its log line: no entry, no event, no signal
  // and no registration message.
  EXPECT_EQ(registered_items(), "(<@as []>,)");
  EXPECT_TRUE(queued_events(watcher.events).empty());
  EXPECT_TRUE(client.heard().empty());
  EXPECT_FALSE(log.contains("SNI item registered"));
  EXPECT_TRUE(log.contains("Refused SNI item registration of 'org.example.Nobody' from " +
                           client.unique_name()));
}

// What the host could not reach is refused at once, with a reply that says why; whatever the
// host can reach is registered.
TEST_F(WatcherTest, OnlyValidObjectPathsAndBusNamesAreRegistered) {
  // Owned by the caller, so that the refusals of "org.example.App//Item" and "org.example.App:/a/"
  // below come from their form and not from ownership.
  ASSERT_EQ(client.request_name("org.example.App", 4), 1u);
  const std::string me = client.unique_name();
  struct Refused {
    std::string service;
    std::string message;
  };
  // The messages show how a service is split. With ":/" in it, the path starts at that slash, so
  // me + ":/a//b" is judged by "/a//b". Otherwise the last slash divides it:
  // ":1.57/org/example/Item" gives the name ":1.57/org/example", and "org.example.App//Item" gives
  // "org.example.App/", both invalid.
  const std::vector<Refused> refused = {
      {"//", "'//' is not a valid object path"},
      {"/a//b", "'/a//b' is not a valid object path"},
      {"/a/", "'/a/' is not a valid object path"},
      {"/a-b", "'/a-b' is not a valid object path"},
      {"/a b", "'/a b' is not a valid object path"},
      {"1abc", "'1abc' is not a valid bus name"},
      {"org..example", "'org..example' is not a valid bus name"},
      {"org.example.1App", "'org.example.1App' is not a valid bus name"},
      {"", "'' is not a valid bus name"},
      {"not a name", "'not a name' is not a valid bus name"},
      {":1.57/org/example/Item", "':1.57/org/example' is not a valid bus name"},
      {"org.example.App//Item", "'org.example.App/' is not a valid bus name"},
      {me + ":/a//b", "'/a//b' is not a valid object path"},
      {"org.example.App:/a/", "'/a/' is not a valid object path"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.service);
    const auto result = client.watcher(kRegisterItem, one_string(c.service));
    // InvalidArgs shows that the form is checked before ownership: the caller does not own "1abc"
    // either, yet the answer is not AccessDenied.
    EXPECT_EQ(result.error_name, "org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_EQ(result.error_message, c.message);
  }
  EXPECT_EQ(registered_items(), "(<@as []>,)");
  EXPECT_TRUE(queued_events(watcher.events).empty());
  EXPECT_TRUE(client.heard().empty());
  EXPECT_FALSE(log.contains("SNI item registered"));
  EXPECT_TRUE(log.contains("Refused SNI item registration of '1abc' from " + me +
                           ": '1abc' is not a valid bus name"));

  struct Accepted {
    std::string service;
    std::string id;
  };
  // The two bare paths get the caller's unique name in front and the rest stay as given. "/" is
  // the one object path that may end in a slash. Registering me + ":/org/example/Item" gives the
  // same id as the bare path would.
  const std::vector<Accepted> accepted = {
      {"/", me + ":/"},
      {"/org/ayatana/NotificationItem/a_b0", me + ":/org/ayatana/NotificationItem/a_b0"},
      {me, me},
      {me + ":/org/example/Item", me + ":/org/example/Item"},
      {"org.example.App", "org.example.App"},
      {"org.example.App/Item", "org.example.App/Item"},
      {"org.example.App:/Item", "org.example.App:/Item"},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.service);
    ASSERT_TRUE(client.watcher(kRegisterItem, one_string(c.service)).ok());
    EXPECT_EQ(queued_events(watcher.events),
              (std::vector<WatcherEvent>{{Kind::ItemRegistered, c.id}}));
    EXPECT_NE(registered_items().find("'" + c.id + "'"), std::string::npos);
  }
  // The refused services sent no signal, as checked above, so the count is that of the accepted
  // ones alone.
  EXPECT_TRUE(client.wait_for_signals(accepted.size()));
}

TEST_F(WatcherTest, RegisteringTwiceKeepsOneEntryButRepeatsEverythingElse) {
  // Applications may register again, for instance when they are unsure whether the first call was
  // seen, so the second call must succeed too.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(client.watcher(kRegisterItem, one_string("/org/example/Item")).ok());
  }
  const std::string id = client.unique_name() + ":/org/example/Item";
  EXPECT_EQ(registered_items(), "(<['" + id + "']>,)");
  // Parentheses choose the constructor that takes a count and a value: two equal events.
  EXPECT_EQ(queued_events(watcher.events),
            (std::vector<WatcherEvent>(2, WatcherEvent{Kind::ItemRegistered, id})));
  ASSERT_TRUE(client.wait_for_signals(2));
  // The wait above may end with more than two signals, so the exact number is checked as well.
  EXPECT_EQ(client.heard().size(), 2u);
  std::size_t lines = 0;
  // The comparison yields a bool, which adds 1 for each matching line.
  for (const auto& message : log.messages()) lines += message == "SNI item registered: " + id;
  EXPECT_EQ(lines, 2u);
}

TEST_F(WatcherTest, AHostIsStoredAsGivenAndAnnounced) {
  ASSERT_TRUE(client.watcher(kRegisterHost, one_string("/org/example/Host")).ok());
  EXPECT_EQ(client.watcher_property("IsStatusNotifierHostRegistered"), "(<true>,)");
  // The key is the name as given, even a path, with no unique name put in front as for items. The
  // value is the connection that registered it, which tells whose departure ends the entry.
  EXPECT_EQ(watcher.state->get().hosts,
            (std::map<std::string, std::string>{{"/org/example/Host", client.unique_name()}}));
  ASSERT_TRUE(client.wait_for_signals(1));
  EXPECT_EQ(client.heard(), (std::vector<std::string>{"StatusNotifierHostRegistered()"}));
  // Hosts are announced by signal and property; the event channel carries nothing for them.
  EXPECT_TRUE(queued_events(watcher.events).empty());
  EXPECT_TRUE(log.has(spdlog::level::info, "SNI host registered: /org/example/Host"));
}

// What hosts may register is bounded, in number and length, and a host's registration goes with
// its connection.
TEST_F(WatcherTest, HostsAreBoundedAndLeaveWithTheirConnection) {
  // One byte over the limit. The log message expected below says 256 bytes, so the longest name
  // allowed is 255.
  const std::string too_long(kMaxHostNameBytes + 1, 'h');
  for (int i = 0; i < 3; ++i) {
    const auto refused = client.watcher(kRegisterHost, one_string(too_long));
    EXPECT_EQ(refused.error_name, "org.freedesktop.DBus.Error.InvalidArgs");
  }
  EXPECT_EQ(client.watcher_property("IsStatusNotifierHostRegistered"), "(<false>,)");
  // Said once, not for every call.
  const auto messages = log.messages();
  // Three calls are refused and answered, but the log has a single line for this caller.
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "Refused SNI host registration from " + client.unique_name() +
                           ": a name of 256 bytes"),
            1);

  // An optional, so that this connection can be closed in the middle of the test while client
  // stays to watch.
  auto app = std::make_optional<BusClient>(bus.address());
  // The refused names above took no place, so exactly kMaxHosts fit and the next one gets
  // LimitsExceeded.
  for (std::size_t i = 0; i < kMaxHosts; ++i) {
    ASSERT_TRUE(
        app->watcher(kRegisterHost, one_string("org.example.Host" + std::to_string(i))).ok());
  }
  EXPECT_EQ(app->watcher(kRegisterHost, one_string("org.example.OneMore")).error_name,
            "org.freedesktop.DBus.Error.LimitsExceeded");
  // One it holds may register again.
  EXPECT_TRUE(app->watcher(kRegisterHost, one_string("org.example.Host0")).ok());
  // Registering Host0 again at the limit is accepted because it replaces its own entry and the map
  // does not grow.
  EXPECT_EQ(watcher.state->get().hosts.size(), kMaxHosts);
  EXPECT_EQ(client.watcher_property("IsStatusNotifierHostRegistered"), "(<true>,)");

  app.reset();
  // The watcher learns of the departure from the bus some time after the connection closes, so the
  // property is polled.
  EXPECT_TRUE(test::wait_until(
      [&] { return client.watcher_property("IsStatusNotifierHostRegistered") == "(<false>,)"; }));
  EXPECT_TRUE(log.has(spdlog::level::debug, "SNI host left the bus: org.example.Host0"));
}

// What a peer names reaches the log with its control characters escaped, and a flood of
// refused registrations, each with another name, writes a few lines.
TEST_F(WatcherTest, RefusalsOfHostileNamesAreLoggedSafelyAndFew) {
  // A name that would forge a log line and colour the terminal.
  const std::string hostile = "org.example.A\n2026-01-01T00:00:00.000000Z  INFO forged\x1b[31m";
  EXPECT_FALSE(client.watcher(kRegisterItem, one_string(hostile)).ok());
  // Far more than the burst, and with a new name each time, so a limit kept per name would let
  // every line through.
  constexpr std::size_t kFlood = 2000;
  // Taken before the flood and compared after it, so the elapsed time covers the whole flood and a
  // slow machine raises the bound rather than breaking the test.
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < kFlood; ++i) {
    const std::string name = "org.example.NotOwned" + std::to_string(i);
    ASSERT_EQ(client.watcher(kRegisterItem, one_string(name)).error_name,
              "org.freedesktop.DBus.Error.AccessDenied");
  }
  std::size_t refusals = 0;
  for (const std::string& message : log.messages()) {
    // A raw newline would start a new log line and a raw escape would reach the terminal, so
    // neither may occur in any message, whatever wrote it.
    EXPECT_EQ(message.find_first_of("\n\x1b"), std::string::npos) << message;
    if (message.starts_with("Refused SNI item registration")) ++refusals;
  }
  EXPECT_TRUE(log.contains("org.example.A\\n2026-01-01T00:00:00.000000Z  INFO forged\\u{1b}[31m"));
  EXPECT_GE(refusals, 1u);
  // After the first few, one line in each interval the flood lasted.
  const auto intervals = static_cast<std::size_t>((std::chrono::steady_clock::now() - started) /
                                                  log::Limiter::kInterval);
  // The division drops a part of an interval, and the extra 1 leaves room for it: a flood lasting
  // 2.5 intervals may write kRefusalLinesBurst + 3 lines.
  EXPECT_LE(refusals, kRefusalLinesBurst + 1 + intervals);
}

TEST_F(WatcherTest, PropertiesAreReadOnlyAndUnknownNamesAreRefused) {
  struct Case {
    const char* what;
    std::string method;
    // Null for a call without arguments. The others are floating variants, made once in the table
    // and passed to one call each, so a case cannot be run twice.
    GVariant* arguments;
    std::string reply;  // a value, or "error name: message"
  };
  const std::string iface = kWatcherInterface;
  // Set answers UnknownProperty even for names that Get can read, so writing looks the same as
  // naming a property that does not exist. GetAll is compared as one text, which fixes the order
  // of its keys too.
  const std::vector<Case> cases = {
      {"Get", "org.freedesktop.DBus.Properties.Get",
       g_variant_new("(ss)", kWatcherInterface, "ProtocolVersion"), "(<0>,)"},
      {"GetAll", "org.freedesktop.DBus.Properties.GetAll", g_variant_new("(s)", kWatcherInterface),
       "({'IsStatusNotifierHostRegistered': <false>, 'ProtocolVersion': <0>, "
       "'RegisteredStatusNotifierItems': <@as []>},)"},
      {"Set", "org.freedesktop.DBus.Properties.Set",
       g_variant_new("(ssv)", kWatcherInterface, "ProtocolVersion", g_variant_new_int32(3)),
       "org.freedesktop.DBus.Error.UnknownProperty: Unknown property 'ProtocolVersion'"},
      {"Set of another", "org.freedesktop.DBus.Properties.Set",
       g_variant_new("(ssv)", kWatcherInterface, "RegisteredStatusNotifierItems",
                     g_variant_new_strv(nullptr, 0)),
       "org.freedesktop.DBus.Error.UnknownProperty: Unknown property "
       "'RegisteredStatusNotifierItems'"},
      {"Get unknown", "org.freedesktop.DBus.Properties.Get",
       g_variant_new("(ss)", kWatcherInterface, "Nope"),
       "org.freedesktop.DBus.Error.UnknownProperty: Unknown property 'Nope'"},
      {"Get of another interface", "org.freedesktop.DBus.Properties.Get",
       g_variant_new("(ss)", "org.example.Nope", "ProtocolVersion"),
       "org.freedesktop.DBus.Error.UnknownInterface: Unknown interface 'org.example.Nope'"},
      {"unknown method", iface + ".Bogus", nullptr,
       "org.freedesktop.DBus.Error.UnknownMethod: Unknown method 'Bogus'"},
      {"unknown method with arguments", iface + ".UnregisterStatusNotifierItem", one_string("/x"),
       "org.freedesktop.DBus.Error.UnknownMethod: Unknown method 'UnregisterStatusNotifierItem'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(client.watcher(c.method, c.arguments).text(), c.reply);
  }
  // The Set above asked for 3; the old value shows that it changed nothing.
  EXPECT_EQ(client.watcher_property("ProtocolVersion"), "(<0>,)");
}

TEST_F(WatcherTest, ARegistrationThatIsNotOneStringChangesNothing) {
  // Arguments of the wrong type here, and of the wrong number below. The error's name is left
  // open; what counts is that neither call reaches the registry, the channel, the signals or the
  // log.
  const auto result = client.watcher(kRegisterItem, g_variant_new("(i)", 7));
  EXPECT_FALSE(result.ok());
  EXPECT_FALSE(client.watcher(kRegisterHost, g_variant_new("(ss)", "/a", "/b")).ok());
  EXPECT_EQ(registered_items(), "(<@as []>,)");
  EXPECT_EQ(client.watcher_property("IsStatusNotifierHostRegistered"), "(<false>,)");
  EXPECT_TRUE(queued_events(watcher.events).empty());
  EXPECT_TRUE(client.heard().empty());
  EXPECT_TRUE(log.messages().size() == 1) << log.messages().back();  // the start line only
}

TEST_F(WatcherTest, IntrospectionDescribesTheInterfaceWithItsComments) {
  const auto result = client.watcher("org.freedesktop.DBus.Introspectable.Introspect", nullptr);
  ASSERT_TRUE(result.ok()) << result.text();
  const gchar* xml = nullptr;
  // "&s" borrows the string from the variant without copying, so xml is valid as long as result
  // is.
  g_variant_get(result.value.get(), "(&s)", &xml);
  const std::string expected = R"(  <interface name="org.kde.StatusNotifierWatcher">
    <!--
     Register a StatusNotifierItem
     -->
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <!--
     Register a StatusNotifierHost
     -->
    <method name="RegisterStatusNotifierHost">
      <arg name="service" type="s" direction="in"/>
    </method>
    <!--
     Signal: Item registered
     -->
    <signal name="StatusNotifierItemRegistered">
      <arg name="service" type="s"/>
    </signal>
    <!--
     Signal: Item unregistered
     -->
    <signal name="StatusNotifierItemUnregistered">
      <arg name="service" type="s"/>
    </signal>
    <!--
     Signal: Host registered
     -->
    <signal name="StatusNotifierHostRegistered">
    </signal>
    <!--
     Whether a host is registered
     -->
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <!--
     Protocol version
     -->
    <property name="ProtocolVersion" type="i" access="read"/>
    <!--
     Get list of registered items
     -->
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  </interface>
)";
  // The argument is the indentation in spaces: 2 is the depth inside <node>, as in the expected
  // text.
  EXPECT_EQ(watcher_interface_xml(2), expected);
  const std::string text = xml;
  EXPECT_NE(text.find("<node>\n"), std::string::npos);
  // With "</node>" right behind it, the watcher's interface has to be the last one in the reply,
  // after the standard ones.
  EXPECT_NE(text.find(expected + "</node>\n"), std::string::npos) << text;
  // 49 is the length of that first line with its newline; at indentation 0 it starts without
  // spaces.
  EXPECT_EQ(watcher_interface_xml(0).substr(0, 49),
            "<interface name=\"org.kde.StatusNotifierWatcher\">\n");
}

TEST_F(WatcherTest, WithTheMainLoopGoneARegistrationStillSucceeds) {
  { Receiver<WatcherEvent> gone = std::move(watcher.events); }
  // The receiver was moved into a block that has ended, so sending the event fails. That costs a
  // warning and nothing else: the caller still gets its reply, and the entry and the signal are
  // still made.
  ASSERT_TRUE(client.watcher(kRegisterItem, one_string("/StatusNotifierItem")).ok());
  EXPECT_TRUE(log.has(spdlog::level::warn, "Failed to send item registered event: channel closed"));
  EXPECT_EQ(registered_items(), "(<['" + client.unique_name() + ":/StatusNotifierItem']>,)");
  EXPECT_TRUE(client.wait_for_signals(1));
}

// An application that quits takes its items with it, whichever way it registered them.
TEST_F(WatcherTest, ItemsGoAwayWithTheirOwner) {
  auto app = std::make_optional<BusClient>(bus.address());
  ASSERT_EQ(app->request_name("org.example.Quits", 4), 1u);
  ASSERT_TRUE(app->watcher(kRegisterItem, one_string("/StatusNotifierItem")).ok());
  ASSERT_TRUE(app->watcher(kRegisterItem, one_string("org.example.Quits")).ok());
  BusClient stays(bus.address());
  // Registers the same path as app, but its id carries another unique name, so it must outlive
  // app's items.
  ASSERT_TRUE(stays.watcher(kRegisterItem, one_string("/StatusNotifierItem")).ok());
  const std::string by_path = app->unique_name() + ":/StatusNotifierItem";
  // Takes the three registrations out of the channel, so that what is read after the reset is the
  // removals.
  ASSERT_EQ(take_events(watcher.events, 3).size(), 3u);
  ASSERT_TRUE(client.wait_for_signals(3));

  app.reset();
  const auto events = take_events(watcher.events, 2);
  // Both items vanish together and their order is not fixed, so kinds and ids are compared as
  // sets. A single kind in the set means that both events were removals.
  EXPECT_EQ(std::set<WatcherEvent::Kind>({events.at(0).kind, events.at(1).kind}),
            std::set<WatcherEvent::Kind>{Kind::ItemUnregistered});
  EXPECT_EQ((std::set<std::string>{events.at(0).id, events.at(1).id}),
            (std::set<std::string>{by_path, "org.example.Quits"}));
  EXPECT_EQ(registered_items(), "(<['" + stays.unique_name() + ":/StatusNotifierItem']>,)");
  // The count runs from the start of the test: three registrations and two removals.
  ASSERT_TRUE(client.wait_for_signals(5));
  const auto heard = client.heard();
  EXPECT_NE(
      std::find(heard.begin(), heard.end(), "StatusNotifierItemUnregistered('" + by_path + "',)"),
      heard.end());
  EXPECT_TRUE(log.has(spdlog::level::info, "SNI item unregistered: org.example.Quits"));
}

TEST_F(WatcherTest, ReleasingAWellKnownNameUnregistersItsItem) {
  ASSERT_EQ(client.request_name("org.example.Released", 4), 1u);
  ASSERT_TRUE(client.watcher(kRegisterItem, one_string("org.example.Released")).ok());
  ASSERT_EQ(take_events(watcher.events, 1).size(), 1u);
  // Asks the bus itself to release the name. The connection stays open, so the removal has to come
  // from the name losing its owner, not from a client leaving.
  ASSERT_TRUE(client
                  .call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus.ReleaseName", one_string("org.example.Released"))
                  .ok());
  EXPECT_EQ(take_events(watcher.events, 1),
            (std::vector<WatcherEvent>{{Kind::ItemUnregistered, "org.example.Released"}}));
  EXPECT_EQ(registered_items(), "(<@as []>,)");
}

// The same service as the desktop's own tools see it.
TEST_F(WatcherTest, CommandLineToolsGetTheSameAnswers) {
  // The tools called with --session find the private bus through this variable; busctl is given
  // the address directly.
  const test::EnvChanges env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
  const std::string address = "--address=" + bus.address();
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string output;  // expected in standard output or standard error
  };
  // A refused call makes the tool exit with 1 and print the error's name and message. busctl
  // prints one property a line, type before value, and gdbus prints an empty reply as "()".
  const std::vector<Case> cases = {
      {{"/usr/bin/busctl", address, "get-property", kWatcherBusName, kWatcherPath,
        kWatcherInterface, "ProtocolVersion", "IsStatusNotifierHostRegistered"},
       0,
       "i 0\nb false\n"},
      {{"/usr/bin/dbus-send", "--session", "--print-reply",
        std::string("--dest=") + kWatcherBusName, kWatcherPath,
        std::string(kWatcherInterface) + ".Bogus"},
       1,
       "Error org.freedesktop.DBus.Error.UnknownMethod: Unknown method 'Bogus'"},
      {{"/usr/bin/dbus-send", "--session", "--print-reply",
        std::string("--dest=") + kWatcherBusName, kWatcherPath,
        "org.freedesktop.DBus.Properties.Set", std::string("string:") + kWatcherInterface,
        "string:ProtocolVersion", "variant:int32:3"},
       1,
       "Error org.freedesktop.DBus.Error.UnknownProperty: Unknown property 'ProtocolVersion'"},
      {{"/usr/bin/gdbus", "call", "--session", "--dest", kWatcherBusName, "--object-path",
        kWatcherPath, "--method", std::string(kWatcherInterface) + ".RegisterStatusNotifierItem",
        "org.example.Nobody"},
       1,
       "org.freedesktop.DBus.Error.AccessDenied: Bus name 'org.example.Nobody' is not owned by "
       "the caller"},
      {{"/usr/bin/gdbus", "call", "--session", "--dest", kWatcherBusName, "--object-path",
        kWatcherPath, "--method", std::string(kWatcherInterface) + ".RegisterStatusNotifierItem",
        "/a//b"},
       1,
       "org.freedesktop.DBus.Error.InvalidArgs: '/a//b' is not a valid object path"},
      {{"/usr/bin/gdbus", "call", "--session", "--dest", kWatcherBusName, "--object-path",
        kWatcherPath, "--method", std::string(kWatcherInterface) + ".RegisterStatusNotifierHost",
        "/org/example/Host"},
       0,
       "()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    const auto result = test::run_program(c.argv, env);
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    // Output and errors are joined because the tools print replies and failures to different
    // streams.
    EXPECT_NE((result.out + result.err).find(c.output), std::string::npos)
        << result.out << result.err;
  }
  // The host gdbus registered left the bus with it.
  EXPECT_TRUE(test::wait_until(
      [&] { return client.watcher_property("IsStatusNotifierHostRegistered") == "(<false>,)"; }));

  // busctl leaves the bus as soon as it has its reply, and its item goes with it.
  const auto registered = test::run_program(
      {"/usr/bin/busctl", address, "call", kWatcherBusName, kWatcherPath, kWatcherInterface,
       "RegisterStatusNotifierItem", "s", "/StatusNotifierItem"},
      env);
  ASSERT_EQ(registered.status, 0) << registered.err;
  // The refused items and the host above queued no events, so these two belong to busctl's item.
  const auto events = take_events(watcher.events, 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Kind::ItemRegistered);
  // The bus picks busctl's unique name, so the id cannot be known beforehand: the removal is
  // compared with the registration, and just the last 20 characters, ":/StatusNotifierItem", are
  // checked as text.
  EXPECT_EQ(events[1], (WatcherEvent{Kind::ItemUnregistered, events[0].id}));
  EXPECT_EQ(events[0].id.substr(events[0].id.size() - 20), ":/StatusNotifierItem");
}

TEST_F(BusTest, AWatcherNameHeldWithoutReplacementIsNotTaken) {
  BusClient other(bus.address());
  // The name is taken with flag 4 alone, which does not allow others to replace the owner.
  ASSERT_EQ(other.request_name(kWatcherBusName, 4), 1u);
  try {
    start_watcher(connection.get(), thread, served);
    FAIL() << "the name was taken";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "name already taken on the bus");
  }
  EXPECT_FALSE(log.contains("StatusNotifierWatcher service started"));
  // The object stays served under our unique name, but nobody hears of what registers there.
  BusClient app(bus.address());
  // The well-known name leads to other, so the call is addressed to the connection's unique name.
  const auto result = app.call(g_dbus_connection_get_unique_name(connection.get()), kWatcherPath,
                               std::string(kWatcherInterface) + ".RegisterStatusNotifierItem",
                               one_string("/StatusNotifierItem"));
  EXPECT_TRUE(result.ok()) << result.text();
  // start_watcher threw instead of returning, so nobody holds the receiving end of the event
  // channel.
  EXPECT_TRUE(log.has(spdlog::level::warn, "Failed to send item registered event: channel closed"));
}

TEST_F(BusTest, AWatcherNameThatAllowsReplacementIsTakenOver) {
  BusClient other(bus.address());
  // Flag 1 allows replacement, so a later request that asks to replace the owner succeeds.
  ASSERT_EQ(other.request_name(kWatcherBusName, 1), 1u);
  const auto started = start_watcher(connection.get(), thread, served);
  EXPECT_TRUE(log.has(spdlog::level::info, "StatusNotifierWatcher service started"));
  const auto owner = other.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus.GetNameOwner", one_string(kWatcherBusName));
  // The start message alone would not prove the takeover; the bus is asked who owns the name, and
  // it has to be the watcher's connection.
  EXPECT_EQ(owner.text(),
            "('" + std::string(g_dbus_connection_get_unique_name(connection.get())) + "',)");
}

}  // namespace
}  // namespace vindle::modules::tray::sni
