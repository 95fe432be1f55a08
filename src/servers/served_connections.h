#pragma once
// The connections that one running server (the capture proxy, the mock
// server) has accepted, so that stopping the server ends them as well as
// its listener: once the stop has returned nothing more is answered on the
// port, except a reply that was already being written, which is finished.
//
//   auto connections = std::make_shared<ServedConnections>();
//   // per accepted connection:
//   ConnectionTicket ticket = connections->admit(socket);
//   if (!ticket) co_return;                  // the server has stopped
//   ... read the request ...                 // a stop shuts the socket here
//   if (!ticket.begin_reply()) co_return;    // stopped: no reply at all
//   ... write the reply ...                  // a stop lets this finish
//   ticket.leave();                          // before the socket is closed
//   socket.close();
//   // the stop, from any thread:
//   connections->close_all();
//
// A stop shuts down (both directions) the sockets of the connections that
// are not writing a reply: a pending read sees the end of the stream, a
// later write fails. It works on the descriptors, under the set's lock, so
// a connection must leave the set before its socket is closed (the ticket's
// destructor leaves too, for the paths that end with the task).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <boost/asio/ip/tcp.hpp>

namespace harbinet {

class ServedConnections;

class ConnectionTicket {
 public:
  using Handle = boost::asio::ip::tcp::socket::native_handle_type;

  // Not admitted (the set had closed).
  ConnectionTicket() = default;
  ConnectionTicket(ConnectionTicket&& other) noexcept;
  ConnectionTicket& operator=(ConnectionTicket&& other) noexcept;
  ConnectionTicket(const ConnectionTicket&) = delete;
  ConnectionTicket& operator=(const ConnectionTicket&) = delete;
  ~ConnectionTicket() { leave(); }

  explicit operator bool() const noexcept { return id_ != 0; }

  // The connection begins to write its reply. False when the server has
  // been stopped (the connection then answers nothing); from a true answer
  // on, a stop lets the reply finish. Repeating it is harmless.
  bool begin_reply() noexcept;
  // The reply head is out and the connection goes on without one in flight
  // (an open tunnel): a stop shuts it again. False when the server was
  // stopped meanwhile; the caller then ends the connection.
  bool end_reply() noexcept;
  // A second socket of the connection (a tunnel's upstream side) that a stop
  // shuts as well; false when the server has been stopped. Detach it before
  // that socket is closed.
  bool attach_peer(Handle peer) noexcept;
  void detach_peer() noexcept;
  // Leaves the set: to be called before the socket is closed.
  void leave() noexcept;

 private:
  friend class ServedConnections;
  ConnectionTicket(std::shared_ptr<ServedConnections> set, std::uint64_t id) : set_(std::move(set)), id_(id) {}
  std::shared_ptr<ServedConnections> set_;
  std::uint64_t id_ = 0;
};

class ServedConnections : public std::enable_shared_from_this<ServedConnections> {
 public:
  using Handle = ConnectionTicket::Handle;

  // Registers an accepted connection; an empty ticket once the set has closed.
  ConnectionTicket admit(boost::asio::ip::tcp::socket& socket);
  // Closes the set: no connection is admitted and no reply begins from now
  // on, and the sockets of the connections not writing a reply are shut
  // down. Idempotent; any thread.
  void close_all() noexcept;
  bool closed() const noexcept;
  // How many connections are in the set.
  std::size_t size() const noexcept;

 private:
  friend class ConnectionTicket;
  struct Open {
    Handle socket;
    Handle peer;
    bool has_peer = false;
    bool replying = false;
  };
  static void shut(Handle socket) noexcept;

  mutable std::mutex mutex_;
  bool closed_ = false;
  std::uint64_t next_id_ = 1;
  std::unordered_map<std::uint64_t, Open> open_;
};

}  // namespace harbinet
