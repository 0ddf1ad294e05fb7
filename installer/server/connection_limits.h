// How many connections the server holds at once: in all, and per client address, so
// that one client (one IPv4 address, or one IPv6 /64 network) that opens connections
// without end cannot crowd out everybody else.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

namespace brenlo::server {

class ConnectionLimits {
 public:
  ConnectionLimits(size_t max_total, size_t max_per_client) : max_total_(max_total), max_per_client_(max_per_client) {}

  // Takes a place for a connection from `client`; false, taking nothing, when either
  // limit is reached.
  bool TryAdd(const std::string& client);
  // Gives back a place taken by TryAdd.
  void Remove(const std::string& client);

  size_t total() const;

  // The key a connection counts under: the IPv4 address (also when it comes
  // IPv4-mapped), or the /64 network of an IPv6 address.
  static std::string ClientKey(const boost::asio::ip::address& address);

 private:
  const size_t max_total_;
  const size_t max_per_client_;
  mutable std::mutex mutex_;
  size_t total_ = 0;
  std::unordered_map<std::string, size_t> per_client_;
};

}  // namespace brenlo::server
