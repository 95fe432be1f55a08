/*
 * Tracks the open connections of a server so that one call can end them while replies under way
 * are completed. admit() puts the socket's descriptor in a map under a new id, and the ticket
 * returned finds its entry again by that id. The ticket's calls and close_all() take the same
 * mutex, so a reply either begins before the stop and is spared, or is refused.
 */
#include "src/servers/served_connections.h"

#if !defined(_WIN32)
#include <sys/socket.h>
#endif

#include <utility>

namespace harbinet {

ConnectionTicket::ConnectionTicket(ConnectionTicket&& other) noexcept
    : set_(std::move(other.set_)), id_(std::exchange(other.id_, 0)) {}

ConnectionTicket& ConnectionTicket::operator=(ConnectionTicket&& other) noexcept {
  if (this != &other) {
    // The entry held so far is removed first; otherwise it would stay in the set with no ticket to
    // remove it.
    leave();
    set_ = std::move(other.set_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

bool ConnectionTicket::begin_reply() noexcept {
  if (!set_) return true;  // not tracked
  std::lock_guard lock(set_->mutex_);
  auto it = set_->open_.find(id_);
  if (it == set_->open_.end()) return false;
  // Asked before closed_, so that repeating the call during a reply still answers true after a
  // stop.
  if (it->second.replying) return true;
  if (set_->closed_) return false;
  it->second.replying = true;
  return true;
}

bool ConnectionTicket::end_reply() noexcept {
  if (!set_) return true;
  std::lock_guard lock(set_->mutex_);
  auto it = set_->open_.find(id_);
  if (it == set_->open_.end()) return false;
  if (set_->closed_) return false;
  it->second.replying = false;
  return true;
}

bool ConnectionTicket::attach_peer(Handle peer) noexcept {
  if (!set_) return true;
  std::lock_guard lock(set_->mutex_);
  auto it = set_->open_.find(id_);
  if (it == set_->open_.end() || set_->closed_) return false;
  it->second.peer = peer;
  it->second.has_peer = true;
  return true;
}

void ConnectionTicket::detach_peer() noexcept {
  if (!set_) return;
  std::lock_guard lock(set_->mutex_);
  if (auto it = set_->open_.find(id_); it != set_->open_.end()) it->second.has_peer = false;
}

void ConnectionTicket::leave() noexcept {
  if (!set_) return;
  {
    std::lock_guard lock(set_->mutex_);
    set_->open_.erase(id_);
  }
  // Done after the lock is released: this may be the last reference, and the mutex must not be
  // destroyed while it is held.
  set_.reset();
  id_ = 0;
}

ConnectionTicket ServedConnections::admit(boost::asio::ip::tcp::socket& socket) {
  std::lock_guard lock(mutex_);
  if (closed_) return ConnectionTicket();
  // Ids start at 1, because a ticket with id 0 counts as empty.
  const std::uint64_t id = next_id_++;
  open_.emplace(id, Open{socket.native_handle(), {}, false, false});
  return ConnectionTicket(shared_from_this(), id);
}

void ServedConnections::shut(Handle socket) noexcept {
#if defined(_WIN32)
  ::shutdown(socket, SD_BOTH);
#else
  ::shutdown(socket, SHUT_RDWR);
#endif
}

void ServedConnections::close_all() noexcept {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (const auto& [id, open] : open_) {
    if (open.replying) continue;  // its reply is finished; it closes after it
    shut(open.socket);
    if (open.has_peer) shut(open.peer);
  }
}

bool ServedConnections::closed() const noexcept {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t ServedConnections::size() const noexcept {
  std::lock_guard lock(mutex_);
  return open_.size();
}

}  // namespace harbinet
