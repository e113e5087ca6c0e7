/*
 * Serves the StatusNotifierWatcher object on the bus: it takes registrations of items and hosts,
 * lists them as properties and drops them when their owner leaves. start_watcher() puts the object
 * in place through WatcherRegistration and only then asks for the bus name. Calls arrive in
 * on_method_call() and lost names in on_name_owner_changed(), both passed to the one shared
 * StatusNotifierWatcher, which changes the sets in state_, then tells the in-process host through
 * events_ and other programs by a bus signal. A refusal travels as a thrown DbusFault and becomes
 * the error reply in on_method_call().
 */
#include "modules/tray/sni/watcher.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "modules/tray/sni/service_key.hpp"
#include "modules/tray/sni/watcher_interface.hpp"
#include "util/debug_text.hpp"
#include "util/glib_box.hpp"

namespace vindle::modules::tray::sni {
namespace {

// Calls to the bus daemon itself: it answers at once unless the bus is in trouble.
constexpr int kBusCallTimeoutMs = 2000;

constexpr const char* kUnknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";
constexpr const char* kUnknownProperty = "org.freedesktop.DBus.Error.UnknownProperty";
constexpr const char* kUnknownInterface = "org.freedesktop.DBus.Error.UnknownInterface";
constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* kLimitsExceeded = "org.freedesktop.DBus.Error.LimitsExceeded";

// refuse_unknown_members() lets only these two through, and on_method_call() tells them apart by
// name. A new method has to be added in both places.
constexpr std::array<const char*, 2> kWatcherMethods = {"RegisterStatusNotifierItem",
                                                        "RegisterStatusNotifierHost"};

// The watcher as the user data of its object and its subscription.
using SharedWatcher = GBox<std::shared_ptr<StatusNotifierWatcher>>;

// An error reply for the caller, thrown by a method body.
struct DbusFault {
  // Only the pointer is kept, so it must be a string that outlives the throw, such as the
  // constants above.
  const char* name;
  std::string message;
};

// The unique name that owns `name` now, or nothing.
std::optional<std::string> name_owner(GDBusConnection* connection, const std::string& name) {
  // A string that is no bus name can have no owner, so the bus is not asked.
  if (!g_dbus_is_name(name.c_str())) return std::nullopt;
  GErrorOut error;
  GVariantPtr reply(g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetNameOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"),
      G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, error.out()));
  // The bus answers with an error when nobody owns the name, so an unowned name, a timeout and a
  // lost bus all give nothing.
  if (!reply) return std::nullopt;
  const gchar* owner = nullptr;
  g_variant_get(reply.get(), "(&s)", &owner);
  // `owner` points into the reply, so it is copied before the reply is freed.
  return std::string(owner);
}

// Broadcasts a signal; a failure is only logged. `parameters` may be a floating variant, which the
// emit call takes over, or null for a signal without arguments. `failure_line` is a format string
// with one "{}" for the error text.
void emit(GDBusConnection* connection, const std::string& path, const char* signal,
          GVariant* parameters, std::string_view failure_line) {
  GErrorOut error;
  if (!g_dbus_connection_emit_signal(connection, nullptr, path.c_str(), kWatcherInterface, signal,
                                     parameters, error.out())) {
    spdlog::warn(fmt::runtime(failure_line), escaped(error.text()));
  }
}

// Why `service` names no object the host could reach, or nothing when it names one: an object
// path of the caller, or a bus name with an optional path (see parse_service).
std::optional<std::string> unreachable(const std::string& service, bool object_path) {
  const auto not_a_path = [](const std::string& path) {
    return fmt::format("'{}' is not a valid object path", path);
  };
  if (object_path) {
    if (g_variant_is_object_path(service.c_str())) return std::nullopt;
    return not_a_path(service);
  }
  const ServiceAddress address = parse_service(service);
  // The split decides what passes: "org.example.App/a/b" is cut at its last "/", which leaves
  // "org.example.App/a", no valid bus name, so it is refused. "org.example.App:/a/b" is cut at
  // ":/" and passes.
  if (!g_dbus_is_name(address.bus_name.c_str())) {
    return fmt::format("'{}' is not a valid bus name", address.bus_name);
  }
  if (!g_variant_is_object_path(address.path.c_str())) return not_a_path(address.path);
  return std::nullopt;
}

// Returns a floating variant, which the tuple or the dictionary entry it is put into takes over.
// Throws DbusFault for a name it does not know.
GVariant* property_value(const StatusNotifierWatcher& watcher, std::string_view name) {
  if (name == "RegisteredStatusNotifierItems") {
    const auto items = watcher.registered_status_notifier_items();
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& item : items) g_variant_builder_add(&builder, "s", item.c_str());
    return g_variant_builder_end(&builder);
  }
  if (name == "IsStatusNotifierHostRegistered") {
    return g_variant_new_boolean(watcher.is_status_notifier_host_registered());
  }
  if (name == "ProtocolVersion")
    return g_variant_new_int32(StatusNotifierWatcher::kProtocolVersion);
  throw DbusFault{kUnknownProperty, fmt::format("Unknown property '{}'", name)};
}

void check_interface(const char* interface_name) {
  if (std::strcmp(interface_name, kWatcherInterface) != 0) {
    throw DbusFault{kUnknownInterface, fmt::format("Unknown interface '{}'", interface_name)};
  }
}

// Our own org.freedesktop.DBus.Properties, so that every refusal has the same error.
GVariant* answer_properties(const StatusNotifierWatcher& watcher, const char* method,
                            GVariant* parameters) {
  if (std::strcmp(method, "Get") == 0) {
    const gchar* interface_name = nullptr;
    const gchar* property = nullptr;
    g_variant_get(parameters, "(&s&s)", &interface_name, &property);
    check_interface(interface_name);
    // The interface is checked before the property, so a wrong interface is reported as such
    // whatever the property is called.
    return g_variant_new("(v)", property_value(watcher, property));
  }
  if (std::strcmp(method, "GetAll") == 0) {
    const gchar* interface_name = nullptr;
    g_variant_get(parameters, "(&s)", &interface_name);
    check_interface(interface_name);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    // Each name here has to be one property_value() knows: a single unknown one would throw and
    // turn the whole GetAll into an error.
    for (const char* name :
         {"IsStatusNotifierHostRegistered", "ProtocolVersion", "RegisteredStatusNotifierItems"}) {
      g_variant_builder_add(&builder, "{sv}", name, property_value(watcher, name));
    }
    return g_variant_new("(a{sv})", &builder);
  }
  // Set: every property is read-only.
  const gchar* interface_name = nullptr;
  const gchar* property = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &interface_name, &property, &value);
  // Unlike the borrowed "&s" strings, "v" hands out a reference of our own. It is given back here
  // because both ways on from this point throw.
  g_variant_unref(value);
  check_interface(interface_name);
  throw DbusFault{kUnknownProperty, fmt::format("Unknown property '{}'", property)};
}

// Answers every call to the three interfaces served at the watcher's path. A DbusFault has to be
// caught here, since an exception cannot pass through the C frames of GLib that called this.
void on_method_call(GDBusConnection* connection, const gchar* sender, const gchar* object_path,
                    const gchar* interface_name, const gchar* method, GVariant* parameters,
                    GDBusMethodInvocation* invocation, gpointer data) {
  auto& watcher = *SharedWatcher::get(data);
  try {
    // Stays null for the two registration methods, which return no values; the caller then gets an
    // empty reply.
    GVariant* reply = nullptr;
    if (std::strcmp(interface_name, kIntrospectableInterface) == 0) {
      reply = g_variant_new("(s)", watcher_introspection_xml().c_str());
    } else if (std::strcmp(interface_name, kPropertiesInterface) == 0) {
      reply = answer_properties(watcher, method, parameters);
    } else {
      const gchar* service = nullptr;
      // Both watcher methods take a single string, and the filter has already turned away other
      // members, so whatever is not an item registration below is a host registration.
      g_variant_get(parameters, "(&s)", &service);
      if (sender == nullptr) throw DbusFault{kAccessDenied, "The call has no sender"};
      if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
        watcher.register_status_notifier_item(connection, sender, object_path, service);
      } else {
        watcher.register_status_notifier_host(connection, sender, object_path, service);
      }
    }
    // Takes over the floating reply and the invocation. An invocation is answered once: either
    // here or in the handler below.
    g_dbus_method_invocation_return_value(invocation, reply);
  } catch (const DbusFault& fault) {
    g_dbus_method_invocation_return_dbus_error(invocation, fault.name, fault.message.c_str());
  }
}

// Calls of members the interface does not have get our own refusal instead of the library's.
// Runs on GDBus's worker thread for every incoming message.
GDBusMessage* refuse_unknown_members(GDBusConnection* connection, GDBusMessage* message,
                                     gboolean incoming, gpointer /*data*/) {
  // A filter owns the message it is given: returning it passes it on, returning null drops it.
  // Replies and signals, and our own outgoing messages, go on untouched.
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    return message;
  }
  const char* path = g_dbus_message_get_path(message);
  const char* interface_name = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  // A call may leave out its interface; that one, like calls to other paths or interfaces, is left
  // to the library.
  if (path == nullptr || interface_name == nullptr || member == nullptr ||
      std::strcmp(path, kWatcherPath) != 0 || std::strcmp(interface_name, kWatcherInterface) != 0) {
    return message;
  }
  for (const char* known : kWatcherMethods) {
    if (std::strcmp(member, known) == 0) return message;
  }
  // A caller that asked for no reply gets none; its call is dropped all the same.
  if ((g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) == 0) {
    GDBusMessagePtr reply(
        g_dbus_message_new_method_error(message, kUnknownMethod, "Unknown method '%s'", member));
    g_dbus_connection_send_message(connection, reply.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                   nullptr);
  }
  // Since null is returned, nobody else will release the message.
  g_object_unref(message);
  return nullptr;
}

void on_name_owner_changed(GDBusConnection* connection, const gchar* /*sender*/,
                           const gchar* /*path*/, const gchar* /*interface_name*/,
                           const gchar* /*signal*/, GVariant* parameters, gpointer data) {
  // g_variant_get() needs a value of exactly the type its format names, so anything else is left
  // out first.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  const gchar* name = nullptr;
  const gchar* old_owner = nullptr;
  const gchar* new_owner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
  // An empty new owner means that the name is gone from the bus. A name that is new, or that
  // passes from one connection to another, keeps its entries.
  if (*new_owner != '\0') return;
  SharedWatcher::get(data)->on_name_lost(connection, name);
}

}  // namespace

StatusNotifierWatcher::StatusNotifierWatcher(Sender<WatcherEvent> events)
    : state_(std::make_shared<WatcherState>()), events_(std::move(events)) {}

// Checks the form of the name first, then its owner, and changes the list only when both hold;
// refuse() throws, so nothing after a refusal runs. `path` is the object the call came to, from
// which the signal is sent.
void StatusNotifierWatcher::register_status_notifier_item(GDBusConnection* connection,
                                                          const std::string& sender,
                                                          const std::string& path,
                                                          const std::string& service) {
  const bool object_path = !service.empty() && service.front() == '/';
  // An application may give just a path: "/org/example/Item" from ":1.57" becomes
  // ":1.57:/org/example/Item", which parse_service() splits back into the same two parts. Such an
  // id carries the sender's own name and needs no owner check.
  const std::string id = object_path ? sender + ":" + service : service;
  // Refused here, with a reply the caller sees, rather than failing later in the host.
  if (const auto reason = unreachable(service, object_path)) {
    refuse(kInvalidArgs, *reason,
           fmt::format("Refused SNI item registration of '{}' from {}: {}", escaped(service),
                       escaped(sender), escaped(*reason)));
  }
  // Only the owner of a bus name may put it in our list: the host reads, and clicks call, the
  // objects behind every registered name.
  if (!object_path) {
    const std::string bus_name = parse_service(service).bus_name;
    // A caller's own unique name needs no question to the bus. For another name the answer must be
    // the sender: no owner, or a failed call, gives an empty optional, which never equals it. The
    // question holds up this thread for at most kBusCallTimeoutMs.
    if (bus_name != sender && name_owner(connection, bus_name) != sender) {
      refuse(kAccessDenied, fmt::format("Bus name '{}' is not owned by the caller", bus_name),
             fmt::format("Refused SNI item registration of '{}' from {}: not its owner",
                         escaped(service), escaped(sender)));
    }
  }
  spdlog::info("SNI item registered: {}", escaped(id));
  // The list is changed before anyone is told, so a program that reads the property on receiving
  // the signal finds the item there. The event and the signal also go out for an id registered
  // before.
  state_->with([&](WatcherSets& sets) { sets.items.insert(id); });
  if (!events_.send({WatcherEvent::Kind::ItemRegistered, id})) {
    spdlog::warn("Failed to send item registered event: {}", "channel closed");
  }
  emit(connection, path, "StatusNotifierItemRegistered", g_variant_new("(s)", id.c_str()),
       "Failed to emit ItemRegistered signal: {}");
}

void StatusNotifierWatcher::register_status_notifier_host(GDBusConnection* connection,
                                                          const std::string& sender,
                                                          const std::string& path,
                                                          const std::string& service) {
  // Kept for as long as its connection is on the bus: bounded in number and length.
  if (service.size() > kMaxHostNameBytes) {
    refuse(kInvalidArgs, fmt::format("A host name has at most {} bytes", kMaxHostNameBytes),
           fmt::format("Refused SNI host registration from {}: a name of {} bytes", escaped(sender),
                       service.size()));
  }
  const bool kept = state_->with([&](WatcherSets& sets) {
    // A host already listed may register again even when the list is full, because it adds no
    // entry.
    if (!sets.hosts.contains(service) && sets.hosts.size() >= kMaxHosts) return false;
    // The sender is kept beside the name because a host may register under any string;
    // on_name_lost() can then still find it by its connection.
    sets.hosts[service] = sender;
    return true;
  });
  // The lambda only reports the result, so the logging and the throw in refuse() happen after
  // with() has returned.
  if (!kept) {
    refuse(kLimitsExceeded, fmt::format("At most {} hosts are registered", kMaxHosts),
           fmt::format("Refused SNI host registration of '{}' from {}: {} hosts are registered",
                       escaped(service), escaped(sender), kMaxHosts));
  }
  spdlog::info("SNI host registered: {}", escaped(service));
  emit(connection, path, "StatusNotifierHostRegistered", nullptr,
       "Failed to emit HostRegistered signal: {}");
}

// Returns a copy, so that the caller can build its reply without going back to the shared sets.
std::vector<std::string> StatusNotifierWatcher::registered_status_notifier_items() const {
  return state_->with([](const WatcherSets& sets) {
    return std::vector<std::string>(sets.items.begin(), sets.items.end());
  });
}

bool StatusNotifierWatcher::is_status_notifier_host_registered() const {
  return state_->with([](const WatcherSets& sets) { return !sets.hosts.empty(); });
}

// Does not return: the fault is thrown whether or not the line is logged. The line has to pass two
// checks, since allow() goes by its text and a caller that changes the name at every call makes a
// new text each time.
void StatusNotifierWatcher::refuse(const char* fault, const std::string& reason,
                                   const std::string& line) {
  if (warnings_.allow(line)) log::limited(refusals_, spdlog::level::warn, "{}", line);
  throw DbusFault{fault, reason};
}

// Takes out what belonged to a lost name, first collecting it inside with(), then logging and
// telling others outside. A quitting application may lose several names, each reported by its own
// call here; entries already gone are not announced again.
void StatusNotifierWatcher::on_name_lost(GDBusConnection* connection, const std::string& name) {
  std::vector<std::string> gone;
  std::vector<std::string> hosts_gone;
  state_->with([&](WatcherSets& sets) {
    std::erase_if(sets.hosts, [&](const auto& host) {
      // A host goes with either name: one registered as "org.example.Host" by ":1.57" leaves when
      // "org.example.Host" or ":1.57" does.
      const bool left = host.first == name || host.second == name;
      if (left) hosts_gone.push_back(host.first);
      return left;
    });
    for (auto it = sets.items.begin(); it != sets.items.end();) {
      // Compares the whole bus name, not the start of the id: losing ":1.5" must not remove
      // ":1.57:/org/example/Item". An item under a well-known name goes when that name is lost,
      // even if its connection stays.
      if (parse_service(*it).bus_name == name) {
        gone.push_back(*it);
        it = sets.items.erase(it);
      } else {
        ++it;
      }
    }
  });
  for (const auto& host : hosts_gone) spdlog::debug("SNI host left the bus: {}", escaped(host));
  for (const auto& id : gone) {
    spdlog::info("SNI item unregistered: {}", escaped(id));
    if (!events_.send({WatcherEvent::Kind::ItemUnregistered, id})) {
      spdlog::warn("Failed to send item unregistered event: {}", "channel closed");
    }
    // No call led here to take the path from, so the signal comes from the watcher's own path.
    emit(connection, kWatcherPath, "StatusNotifierItemUnregistered",
         g_variant_new("(s)", id.c_str()), "Failed to emit ItemUnregistered signal: {}");
  }
}

WatcherRegistration::WatcherRegistration(GDBusConnection* connection, DbusThread& thread,
                                         std::shared_ptr<StatusNotifierWatcher> watcher)
    : connection_(share(connection)) {
  // Registered on the D-Bus thread, so that calls and signals are dispatched there.
  thread.run([&] {
    GErrorOut error;
    GDBusNodeInfoPtr node(
        g_dbus_node_info_new_for_xml(watcher_introspection_xml().c_str(), error.out()));
    if (!node) throw error.to_error("Failed to read the watcher's interface");
    // No property getter or setter: property calls arrive as ordinary method calls, because the
    // Properties interface is registered below as an object of its own.
    static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
    for (const char* name : {kWatcherInterface, kPropertiesInterface, kIntrospectableInterface}) {
      // `info` is lent by `node`. Registering it takes a reference of its own, so `node` may go at
      // the end of this lambda.
      GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node.get(), name);
      // Every registration gets its own box with a shared pointer to the watcher, so the watcher
      // lives until the last of them has been destroyed.
      const guint id = g_dbus_connection_register_object(connection, kWatcherPath, info, &vtable,
                                                         SharedWatcher::give(watcher),
                                                         SharedWatcher::destroy, error.out());
      if (id == 0) {
        // The destructor does not run for an object whose constructor throws, so the interfaces
        // registered so far are taken back here.
        withdraw();
        throw error.to_error();
      }
      objects_.push_back(id);
    }
    filter_ = g_dbus_connection_add_filter(connection, refuse_unknown_members, nullptr, nullptr);
    // Every owner change on the bus: an item's application may quit at any time, also while
    // its registration is being checked, so the subscription is in place before the name is.
    name_owner_subscription_ = g_dbus_connection_signal_subscribe(
        connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_name_owner_changed,
        SharedWatcher::give(watcher), SharedWatcher::destroy);
  });
}

WatcherRegistration::~WatcherRegistration() { withdraw(); }

// The ids left behind are zeroed or cleared, so that the destructor of `other` does not withdraw
// what now belongs to this object.
WatcherRegistration::WatcherRegistration(WatcherRegistration&& other) noexcept
    : connection_(std::move(other.connection_)),
      objects_(std::move(other.objects_)),
      filter_(std::exchange(other.filter_, 0)),
      name_owner_subscription_(std::exchange(other.name_owner_subscription_, 0)) {
  other.objects_.clear();
}

WatcherRegistration& WatcherRegistration::operator=(WatcherRegistration&& other) noexcept {
  if (this != &other) {
    // What this object still serves is withdrawn first; once its ids are overwritten nothing could
    // unregister it.
    withdraw();
    connection_ = std::move(other.connection_);
    objects_ = std::move(other.objects_);
    other.objects_.clear();
    filter_ = std::exchange(other.filter_, 0);
    name_owner_subscription_ = std::exchange(other.name_owner_subscription_, 0);
  }
  return *this;
}

// May be called again, or on an object that never served anything: the connection is null then and
// nothing happens. The connection is let go last, because every removal before it needs it. The
// bus name is not released here.
void WatcherRegistration::withdraw() {
  if (!connection_) return;
  for (const guint id : objects_) g_dbus_connection_unregister_object(connection_.get(), id);
  objects_.clear();
  if (filter_ != 0) g_dbus_connection_remove_filter(connection_.get(), filter_);
  filter_ = 0;
  if (name_owner_subscription_ != 0) {
    g_dbus_connection_signal_unsubscribe(connection_.get(), name_owner_subscription_);
  }
  name_owner_subscription_ = 0;
  connection_.reset();
}

// Throws Error when the name cannot be had. `served` is filled before the name is asked for, so
// after such a failure it still holds the object, which the caller may keep or withdraw.
StartedWatcher start_watcher(GDBusConnection* connection, DbusThread& thread,
                             WatcherRegistration& served) {
  auto [sender, receiver] = make_channel<WatcherEvent>();
  auto watcher = std::make_shared<StatusNotifierWatcher>(std::move(sender));
  // The state is shared: the host reads the same sets that the bus calls change.
  SharedWatcherState state = watcher->state();
  // The object comes before the name, so whoever sees the name appear can call it at once.
  served = WatcherRegistration(connection, thread, watcher);

  // 0x2 replace existing | 0x4 do not queue: take the name from an owner that allows it, and
  // fail at once otherwise.
  constexpr guint32 kRequestNameFlags = 0x2 | 0x4;
  GErrorOut error;
  GVariantPtr reply(g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", kWatcherBusName, kRequestNameFlags),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, error.out()));
  // No reply at all (a timeout or a lost connection) is an error of its own, apart from the bus
  // saying no below.
  if (!reply) throw error.to_error();
  guint32 result = 0;
  g_variant_get(reply.get(), "(u)", &result);
  constexpr guint32 kPrimaryOwner = 1, kAlreadyOwner = 4;
  // Only these two results mean that this connection holds the name; kAlreadyOwner comes when it
  // had the name before this call.
  if (result != kPrimaryOwner && result != kAlreadyOwner) {
    throw Error("name already taken on the bus");
  }
  spdlog::info("StatusNotifierWatcher service started");
  return {std::move(state), std::move(receiver)};
}

}  // namespace vindle::modules::tray::sni
