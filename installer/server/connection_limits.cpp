/*
 * Counts open connections under one mutex, in total and per client key, so a connection can be
 * refused before it is served. Each TryAdd that returns true must be matched by exactly one Remove
 * with the same key.
 */
#include "server/connection_limits.h"

namespace brenlo::server {

bool ConnectionLimits::TryAdd(const std::string& client) {
  std::lock_guard lock(mutex_);
  if (total_ >= max_total_) return false;
  size_t& mine = per_client_[client];
  if (mine >= max_per_client_) return false;
  ++mine;
  ++total_;
  return true;
}

void ConnectionLimits::Remove(const std::string& client) {
  std::lock_guard lock(mutex_);
  const auto it = per_client_.find(client);
  if (it == per_client_.end()) return;
  --total_;
  // Erasing a key whose count reaches zero stops the map from growing with every address ever
  // seen.
  if (--it->second == 0) per_client_.erase(it);
}

size_t ConnectionLimits::total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

std::string ConnectionLimits::ClientKey(const boost::asio::ip::address& address) {
  namespace ip = boost::asio::ip;
  if (address.is_v4()) return address.to_v4().to_string();
  ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, v6).to_string();
  ip::address_v6::bytes_type bytes = v6.to_bytes();
  // Zeroing bytes 8 to 15 keeps only the first 64 bits, so 2001:db8::1 and 2001:db8::2 both count
  // as "2001:db8::/64".
  for (size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
  return ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace brenlo::server
