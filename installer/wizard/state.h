// The wizard state: everything the operator decides in the wizard and everything the
// installer reports back while it installs. One State exists per server process.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "wizard/certificate.h"
#include "wizard/records.h"
#include "wizard/runtime_records.h"
#include "wizard/unified.h"

namespace brenlo::wizard {

// The in-memory log keeps at most this many entries before the oldest are dropped.
inline constexpr size_t kLogBufLimit = 5000;
inline constexpr size_t kLogBufDrop = 1000;

// The serialisable content of the state, in the order its keys are written.
struct StateData {
  std::string current_step;
  List<std::string> completed_steps;  // each id once, in completion order
  ComponentSelection components;
  VPNComponentSelection vpn_components;
  SystemConfig system;
  List<OSUser> users;
  WireGuardConfig wireguard;
  OpenVPNConfig openvpn_tcp;
  OpenVPNConfig openvpn_udp;
  HysteriaConfig hysteria;
  XrayConfig xray;
  TrojanConfig trojan;
  StunnelConfig stunnel;
  MTProxyConfig mtproxy;
  DNSConfig dns;
  ZabbixConfig zabbix;
  ZabbixProxyConfig zabbix_proxy;
  CertbotConfig certbot;
  UFWConfig ufw;
  std::string primary_name;
  List<std::string> direct_names;
  List<TLSCertificate> certificates;
  AdminServicesConfig admin_services;
  WGAdminConfig wg_admin;
  WebAdminConfig web_admin;
  FirewallSyncConfig firewall;
  std::string admin_group;
  List<AdminWebUser> admin_web_users;
  // Runtime fields: written by the installer, never by the wizard pages.
  bool installing = false;
  bool done = false;
  std::string error;
  List<LogMessage> log_buf;
  List<StepOutcome> step_failures;  // the failed steps of the last install
  std::optional<Report> report;
  ClusterConfig cluster;
  std::int64_t installer_port = 0;
  // Unified sections of the current wizard.
  ProfileConfig profile;
  MainConfig main;
  VPNModuleConfig vpn;

  static constexpr auto JsonFields() {
    using R = StateData;
    return std::tuple{Field("current_step", &R::current_step),
                      Field("completed_steps", &R::completed_steps),
                      Field("components", &R::components),
                      Field("vpn_components", &R::vpn_components),
                      Field("system", &R::system),
                      Field("users", &R::users),
                      Field("wireguard", &R::wireguard),
                      Field("openvpn_tcp", &R::openvpn_tcp),
                      Field("openvpn_udp", &R::openvpn_udp),
                      Field("hysteria", &R::hysteria),
                      Field("xray", &R::xray),
                      Field("trojan", &R::trojan),
                      Field("stunnel", &R::stunnel),
                      Field("mtproxy", &R::mtproxy),
                      Field("dns", &R::dns),
                      Field("zabbix", &R::zabbix),
                      Field("zabbix_proxy", &R::zabbix_proxy),
                      Field("certbot", &R::certbot),
                      Field("ufw", &R::ufw),
                      Field("primary_name", &R::primary_name),
                      Field("direct_names", &R::direct_names),
                      Field("certificates", &R::certificates),
                      Field("admin_services", &R::admin_services),
                      Field("wg_admin", &R::wg_admin),
                      Field("web_admin", &R::web_admin),
                      Field("firewall", &R::firewall),
                      Field("admin_group", &R::admin_group),
                      Field("admin_web_users", &R::admin_web_users),
                      Field("installing", &R::installing),
                      Field("done", &R::done),
                      Field("error", &R::error, kOmitEmpty),
                      Field("log_buf", &R::log_buf, kOmitEmpty),
                      Field("step_failures", &R::step_failures, kOmitEmpty),
                      Field("report", &R::report, kOmitEmpty),
                      Field("cluster", &R::cluster),
                      Field("installer_port", &R::installer_port, kOmitEmpty),
                      Field("profile", &R::profile),
                      Field("main", &R::main),
                      Field("vpn", &R::vpn)};
  }

  // Appends the id to completed_steps unless it is already there.
  void MarkCompleted(std::string_view step_id);

  // The first registry entry with exactly this id, as a copy.
  std::optional<TLSCertificate> FindCert(std::string_view id) const;
};

// The codec of the whole state is compiled once, in state.cpp: it is the largest piece
// of template code in the program, and every file that reads or writes the state would
// otherwise compile and optimise it again.
extern template Json ToJson<StateData>(const StateData&);
extern template Status MergeJson<StateData>(const Json&, StateData&);

// The state with its reader/writer lock. The lock guards every field; it is never
// held while a script runs, and no other lock is taken while it is held.
class State : public StateData {
 public:
  State() = default;
  explicit State(StateData data) : StateData(std::move(data)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Every way to the write lock counts as a change (see EncodedJson).
  void Lock() const {
    mutex_.lock();
    Changed();
  }
  void Unlock() const { mutex_.unlock(); }
  void RLock() const { mutex_.lock_shared(); }
  void RUnlock() const { mutex_.unlock_shared(); }
  std::unique_lock<std::shared_mutex> WriteLock() const {
    std::unique_lock lock(mutex_);
    Changed();
    return lock;
  }
  std::shared_lock<std::shared_mutex> ReadLock() const { return std::shared_lock(mutex_); }
  // The write lock if it is free right now; check owns_lock().
  std::unique_lock<std::shared_mutex> TryWriteLock() const {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) Changed();
    return lock;
  }

  // The JSON text of the content (EncodeJson), taken under the read lock. The text is
  // kept and handed out again until the write lock is next taken, so readers of an
  // unchanged state share one encoding. Takes the read lock itself.
  std::shared_ptr<const std::string> EncodedJson() const;

  // A copy of the serialisable content, taken under the read lock.
  StateData Snapshot() const;

  // Appends a log line, dropping the oldest 1000 first when more than 5000 are held.
  // Takes the write lock itself; `announce`, when given, is told of the line under that
  // lock, so a viewer that copies the log and starts listening under the read lock
  // gets every line exactly once.
  void AppendLog(LogMessage message, const std::function<void(const LogMessage&)>& announce = {});

  // Clears installing, done, error, the log and the report (step_failures and
  // installer_port stay). Takes the write lock itself.
  void ResetRuntime();

  // Replaces completed_steps and sets current_step. Takes the write lock itself.
  void MarkAllCompleted(std::vector<std::string> step_ids, std::string current_step);

 private:
  void Changed() const { generation_.fetch_add(1, std::memory_order_release); }

  mutable std::shared_mutex mutex_;
  // Counts the times the write lock was taken: a cached encoding of an older count is stale.
  mutable std::atomic<std::uint64_t> generation_{0};
  // The last encoding and the count it belongs to, under their own small lock (never
  // taken while mutex_ is held).
  mutable std::mutex encoded_mutex_;
  mutable std::uint64_t encoded_generation_ = 0;
  mutable std::shared_ptr<const std::string> encoded_;
};

}  // namespace brenlo::wizard
