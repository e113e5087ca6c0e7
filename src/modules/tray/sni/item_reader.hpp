#pragma once

// The connection the host reads its items through: a bus connection of our own rather than a
// GDBus one. GDBus reads every message whole into memory and parses it into a tree of values
// before anyone may look at it: one answer of a million empty pixmaps took half a gigabyte, which
// the allocator kept. Here an answer's size is known from its first 16 bytes: one larger than
// kMaxAnswerBytes is skipped as its bytes arrive, never held, and its read is answered "too
// large"; one within is read straight from its bytes (wire.hpp) and dropped.
//
// The items' change signals come on this connection too (its match rules ask the bus for them),
// read from their headers alone: a flood of them costs the D-Bus thread a header's parse each,
// never a callback queued on the thread that serves the watcher, and never a backlog in the bus.
// Beyond kSignalsPerSecond signals of one sender within a second, its signals are only counted,
// and a while later one mark says all its items may have changed: a signal only says "read
// again", so nothing is lost.
//
// The connection is opened and read on the D-Bus thread, whose context watches its socket;
// nothing there waits. The main thread sends the reads itself, never waiting either: a read the
// socket does not take at once waits in a small buffer, sent by `flush` on a later tick. A
// stream in which the next message cannot be found (message_splitter.hpp) ends the connection;
// its owner opens another.
//
//   ItemReader reader(thread, address, on_answer, on_signal);   // opening starts on the thread
//   ... once reader.status().state == Ready:
//   reader.send_get_all(serial, bus_name, path);      // its answer goes to on_answer
//   ... an Ended reader is done with: its reads will never be answered; make another.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "modules/tray/sni/dbus_thread.hpp"
#include "modules/tray/sni/host_events.hpp"

namespace vindle::modules::tray::sni {

// Signals of one sender taken one by one within a second; more are coalesced.
inline constexpr std::uint32_t kSignalsPerSecond = 300;
// The first serial a read may use: the ones before are the reader's own (its Hello and its
// match rules).
inline constexpr std::uint32_t kFirstReadSerial = 4;

class ItemReader {
 public:
  // Gets each answer to a read still awaited, on the D-Bus thread.
  using AnswerSink = std::function<void(PropertiesAnswer)>;
  // Gets the items' change signals, on the D-Bus thread; a mark for every item once the
  // connection is ready (what was signalled before was not heard).
  using SignalSink = std::function<void(ItemSignal)>;

  enum class State { Opening, Ready, Ended };
  struct Status {
    State state = State::Opening;
    bool welcomed = false;  // it was ready once
    std::string failure;    // why it ended (empty when it was closed by its owner)
  };

  // Starts opening a connection to the bus at `address` on `thread`: connecting,
  // authenticating, saying Hello and asking for the item signals without waiting. A bus that
  // has not welcomed it within kOpenTimeout ends it, as does any failure.
  ItemReader(DbusThread& thread, std::string address, AnswerSink answers, SignalSink signals);
  // Ends the connection (on the thread); answers still coming are dropped.
  ~ItemReader();
  ItemReader(const ItemReader&) = delete;
  ItemReader& operator=(const ItemReader&) = delete;

  Status status() const;

  // Asks the item at `bus_name` and `path` (both valid) for all its properties, as message
  // `serial` (kFirstReadSerial or later, and not used before on this reader). False when the reader
  // is not ready, or too much is still waiting to be sent.
  bool send_get_all(std::uint32_t serial, const std::string& bus_name, const std::string& path);
  // The answer to `serial` is no longer awaited: it will be dropped.
  void forget(std::uint32_t serial);
  // Sends what an earlier send left waiting, if anything. One system call at most.
  void flush();

  struct Link;  // what the main thread and the D-Bus thread share of one connection

 private:
  DbusThread& thread_;
  std::shared_ptr<Link> link_;
};

}  // namespace vindle::modules::tray::sni
