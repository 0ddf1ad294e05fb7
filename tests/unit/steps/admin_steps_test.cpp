// The admin front door, the login service and the control plane: the site's
// certificate choice, port 443 shared with MTProxy, the site's guarded paths, the
// panel addresses each module is told about, the panel web users, and every value
// that reaches a command, a configuration or nginx checked or carried safely.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "install/steps/admin_platform.h"
#include "install/steps/admin_services.h"
#include "step_render_support.h"

namespace brenlo::install::testing {
namespace {

using steps::ChooseAdminCertificate;
using wizard::StateData;
using wizard::TLSCertificate;

StateData PanelState() {
  StateData s;
  s.components.web_admin = true;
  s.admin_services.domain = "admin.example.test";
  s.admin_services.port = 443;
  s.admin_services.tls_mode = "self_signed";
  s.system.hostname = "node1";
  return s;
}

TLSCertificate Cert(std::string id, std::string domain, std::string source, std::string challenge) {
  TLSCertificate c;
  c.id = std::move(id);
  c.domain = std::move(domain);
  c.source = std::move(source);
  c.challenge = std::move(challenge);
  return c;
}

TEST(AdminCertificate, ChoiceFollowsModeIdDomainAndSource) {
  struct Case {
    std::string name;
    std::string mode, cert_id;
    bool registry;
    std::string want_mode, want_cert;
  } cases[] = {
      {"no registry, no mode: the node's own CA", "", "", false, "self_signed", ""},
      {"reuse without registry", "reuse", "", false, "self_signed", ""},
      {"reuse by id (DNS-01: the installer's store)", "reuse", "wild", true, "custom",
       "/etc/brenlo-installer/certs/wild/fullchain.pem"},
      {"no id: the entry of the admin domain (HTTP-01: certbot's live folder)", "", "", true, "custom",
       "/etc/letsencrypt/live/admin.example.test/fullchain.pem"},
      {"an id that names nothing: the first entry", "reuse", "gone", true, "custom",
       "/etc/letsencrypt/live/other.example.test/fullchain.pem"},
      {"an explicit mode keeps its own certificate", "certbot", "wild", true, "certbot", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateData s = PanelState();
    s.admin_services.port = 0;
    s.admin_services.tls_mode = c.mode;
    s.admin_services.cert_id = c.cert_id;
    if (c.registry) {
      s.certificates = {Cert("other", "other.example.test", "certbot", "http"),
                        Cert("wild", "*.example.test", "certbot", "dns"),
                        Cert("site", "admin.example.test", "certbot", "http")};
    }
    const wizard::AdminServicesConfig a = ChooseAdminCertificate(s);
    EXPECT_EQ(a.port, 443);
    EXPECT_EQ(a.tls_mode, c.want_mode);
    EXPECT_EQ(a.cert_path, c.want_cert);
    if (!c.want_cert.empty()) {
      EXPECT_EQ(a.key_path, c.want_cert.substr(0, c.want_cert.rfind('/')) + "/privkey.pem");
    }
  }
}

TEST(AdminCertificate, AReusedCertificateDropsUploadedContent) {
  StateData s = PanelState();
  s.admin_services.tls_mode = "reuse";
  s.admin_services.cert_content = "-----BEGIN CERTIFICATE-----";
  s.admin_services.key_content = "-----BEGIN PRIVATE KEY-----";
  s.certificates = {Cert("up", "", "upload", "")};
  const wizard::AdminServicesConfig a = ChooseAdminCertificate(s);
  EXPECT_EQ(a.cert_path, "/etc/brenlo-installer/certs/up/fullchain.pem");
  EXPECT_EQ(a.cert_content, "");
  EXPECT_EQ(a.key_content, "");
}

TEST(AdminServices, Port443IsSharedWithTelemtOnlyWhenTheSiteIsOn443) {
  struct Case {
    std::string name;
    bool mtproxy;
    std::string variant;
    int64_t mtproxy_port, site_port;
    bool shared;
  } cases[] = {
      {"telemt and site on 443", true, "telemt", 443, 443, true},
      {"the official container never shares", true, " Official ", 443, 8443, false},
      {"site on 8443: telemt keeps 443 itself", true, "telemt", 443, 8443, false},
      {"telemt on 8443", true, "telemt", 8443, 443, false},
      {"no MTProxy", false, "telemt", 443, 443, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateData s = PanelState();
    s.vpn_components.mtproxy = c.mtproxy;
    s.mtproxy = {.variant = c.variant,
                 .port = c.mtproxy_port,
                 .secret = "0123456789abcdef0123456789abcdef",
                 .tls_domain = "www.example.org"};
    s.admin_services.port = c.site_port;
    EXPECT_EQ(steps::MTProxyOn443(s), c.shared);
    const Rendered r = RenderStep(s, "admin_services");
    ASSERT_TRUE(r.status.ok()) << r.status.error();
    EXPECT_EQ(ScriptProblems(r.script), "") << r.script;
    EXPECT_EQ(Contains(r.script, "listen 127.0.0.1:18443 ssl proxy_protocol;"), c.shared);
    EXPECT_EQ(Contains(r.script, "/etc/nginx/stream.d/brenlo-mtproxy.conf"), c.shared);
    EXPECT_EQ(Contains(r.script, "echo \"    listen $port ssl;\""), !c.shared);
    EXPECT_TRUE(Contains(r.script, "port=" + std::to_string(c.site_port) + "\n"));
    if (c.shared) {
      EXPECT_TRUE(Contains(r.script, "tls_domain='www.example.org'\n"));
      EXPECT_TRUE(Contains(r.script, "$tls_domain 127.0.0.1:9443;"));
    }
  }
}

TEST(AdminServices, EveryCertificateModeRendersCleanAndFallsBackToSelfSigned) {
  struct Case {
    std::string name;
    void (*setup)(StateData&);
    std::string marker;  // a line only that branch has
  } cases[] = {
      {"self-signed", [](StateData&) {}, "Creating the admin CA"},
      {"certbot HTTP-01",
       [](StateData& s) {
         s.admin_services.tls_mode = "certbot";
         s.admin_services.certbot_email = "ops@example.test";
       },
       "--deploy-hook \"systemctl reload nginx\""},
      {"certbot DNS-01",
       [](StateData& s) {
         s.admin_services.tls_mode = "certbot";
         s.admin_services.challenge = "dns";
         s.admin_services.dns_provider = "cloudflare";
         s.admin_services.dns_creds = {{"CF_Token", "t$(touch /x)'\"`"}};
       },
       "--dns 'dns_cf'"},
      {"replica",
       [](StateData& s) {
         s.admin_services.tls_mode = "certbot";
         s.admin_services.certbot_email = "ops@example.test";
         s.cluster.role = " Replica ";
       },
       "Brenlo Admin (replica bootstrap)"},
      {"uploaded",
       [](StateData& s) {
         s.admin_services.tls_mode = "upload";
         s.admin_services.cert_content = "-----BEGIN CERTIFICATE-----\nAA\n-----END CERTIFICATE-----\n";
         s.admin_services.key_content = "-----BEGIN PRIVATE KEY-----\nBB\n-----END PRIVATE KEY-----\n";
       },
       "Installing uploaded custom certificate"},
      {"a path on the server",
       [](StateData& s) {
         s.admin_services.tls_mode = "custom";
         s.admin_services.cert_path = "/etc/ssl/site/cert.pem";
         s.admin_services.key_path = "/etc/ssl/site/key.pem";
       },
       "cert_file='/etc/ssl/site/cert.pem'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateData s = PanelState();
    c.setup(s);
    const Rendered r = RenderStep(s, "admin_services");
    ASSERT_TRUE(r.status.ok()) << r.status.error();
    EXPECT_EQ(ScriptProblems(r.script), "") << r.script;
    EXPECT_TRUE(Contains(r.script, c.marker)) << r.script;
    EXPECT_TRUE(Contains(r.script, "self_signed fallback 'Brenlo Admin'"));
    EXPECT_FALSE(Contains(r.script, "t$(touch /x)"));  // credentials travel as Base64
  }
}

TEST(AdminServices, TheSiteGuardsItsPathsAndRedirectsRelatively) {
  const Rendered r = RenderStep(PanelState(), "admin_services");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  const std::string site = r.script.substr(r.script.find("write_site() {"));
  const std::string in_order[] = {
      "location ~ ^/(auth|main|web-admin|wg-admin|server-admin|firewall)/api/internal/sync/ { return 404; }",
      "location ~ ^/(web-admin|wg-admin|server-admin)/api/auth/login$ { return 404; }",
      "location = /firewall/api/login { return 404; }",
      "location = /auth/api/login {",
      "limit_req zone=brenlologin burst=10 nodelay;",
      "proxy_pass http://$auth_listen/api/login;",
      "include /etc/nginx/brenlo-services.d/*.conf;",
      "location = / { return 302 /auth/; }",
      "location / { return 404; }",
  };
  size_t at = 0;
  for (const std::string& line : in_order) {
    const size_t found = site.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line;
    at = found + line.size();
  }
  EXPECT_TRUE(Contains(site, "absolute_redirect off;"));
  EXPECT_TRUE(Contains(r.script, "auth_listen='127.0.0.1:18060'\n"));
  EXPECT_TRUE(Contains(r.script, "server_names='admin.example.test _'\n"));
  // The site becomes the site only after nginx took it.
  const size_t test = r.script.find("if ! nginx -t; then");
  const size_t placed = r.script.find("mv -f \"$new_site\" \"$site\"");
  ASSERT_NE(test, std::string::npos);
  EXPECT_LT(test, placed);
}

TEST(AdminServices, ValuesThatWouldChangeTheSiteOrACommandAreRefused) {
  struct Case {
    std::string name;
    void (*setup)(StateData&);
    std::string field;
  } cases[] = {
      {"domain with a directive", [](StateData& s) { s.admin_services.domain = "a.test; include /etc/x"; },
       "admin_services.domain"},
      {"no domain and no address", [](StateData& s) { s.admin_services.domain = ""; }, "admin_services.domain"},
      {"alternative name",
       [](StateData& s) {
         s.direct_names = {"ok.test", "x.test;\nlocation"};
       },
       "direct_names[1]"},
      {"port", [](StateData& s) { s.admin_services.port = 70000; }, "admin_services.port"},
      {"certificate path with a blank",
       [](StateData& s) {
         s.admin_services.tls_mode = "custom";
         s.admin_services.cert_path = "/etc/ssl/a b.pem";
         s.admin_services.key_path = "/etc/ssl/k.pem";
       },
       "admin_services.cert_path"},
      {"key path that climbs",
       [](StateData& s) {
         s.admin_services.tls_mode = "custom";
         s.admin_services.cert_path = "/etc/ssl/a.pem";
         s.admin_services.key_path = "/etc/ssl/../shadow";
       },
       "admin_services.key_path"},
      {"DNS credential name",
       [](StateData& s) {
         s.admin_services.tls_mode = "certbot";
         s.admin_services.challenge = "dns";
         s.admin_services.dns_provider = "cloudflare";
         s.admin_services.dns_creds = {{"X=1;touch /x", "v"}};
       },
       "admin_services.dns_creds"},
      {"DNS provider",
       [](StateData& s) {
         s.admin_services.tls_mode = "certbot";
         s.admin_services.challenge = "dns";
         s.admin_services.dns_provider = "evil";
       },
       "admin_services.dns_provider"},
      {"e-mail",
       [](StateData& s) {
         s.admin_services.tls_mode = "certbot";
         s.admin_services.certbot_email = "a@b.test -d evil.test";
       },
       "admin_services.certbot_email"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateData s = PanelState();
    c.setup(s);
    const Rendered r = RenderStep(s, "admin_services");
    ASSERT_FALSE(r.status.ok());
    EXPECT_EQ(r.status.error().rfind(c.field + ":", 0), 0u) << r.status.error();
    EXPECT_EQ(r.script, "");
  }
}

TEST(AdminServices, AnEmptyDomainFallsBackToThePublicAddress) {
  StateData s = PanelState();
  s.admin_services.domain = "";
  s.system.public_ip = "203.0.113.10";
  const Rendered r = RenderStep(s, "admin_services");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_TRUE(Contains(r.script, "domain='203.0.113.10'\n"));
  EXPECT_TRUE(Contains(r.script, "printf 'IP:%s' \"$domain\""));  // an IP name only
}

TEST(AdminServices, UpdaterSettingsKeepTheirValueAndStayPrivate) {
  const Rendered r = RenderStep(PanelState(), "admin_services");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  const std::string part = r.script.substr(r.script.find("default_url="));
  // Run the settings part on its own in a scratch folder, with the paths moved there.
  TempDir dir;
  std::string script = part.substr(0, part.find("chmod 0600 /etc/brenlo-update.conf"));
  for (size_t at; (at = script.find("/etc/brenlo-update.conf")) != std::string::npos;) {
    script.replace(at, std::string("/etc/brenlo-update.conf").size(), dir.File("update.conf"));
  }
  dir.Write("part.sh", "set -euo pipefail\nlog() { echo \"$*\"; }\n" + script);
  const auto run = RunIn(
      dir.path(), {"env", "REPO_USER=node", "REPO_PASS=p \"q' $x", "UPDATE_URL=https://r.test/", "bash", "part.sh"});
  ASSERT_TRUE(run.ok) << run.err;
  std::ifstream in(dir.File("update.conf"));
  const std::string conf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(conf,
            "UPDATE_URL=\"https://r.test/\"\nUPDATE_AUTH=\"basic\"\nUPDATE_USER=\"node\"\n"
            "UPDATE_PASS=\"p \"q' $x\"\n");
  EXPECT_EQ(std::filesystem::status(dir.File("update.conf")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(AuthStep, PanelUsersAreCheckedAndTheirPasswordsTravelEncoded) {
  StateData s = PanelState();
  s.users = {{.username = "alice", .password = "a$(touch /x)'\"`b`", .use_for_services = true},
             {.username = "bob", .password = "unused", .use_for_services = false}};
  Rendered r = RenderStep(s, "auth");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_EQ(ScriptProblems(r.script), "") << r.script;
  EXPECT_TRUE(Contains(r.script, "user='alice'\n"));
  EXPECT_FALSE(Contains(r.script, "user='bob'\n"));
  EXPECT_FALSE(Contains(r.script, "touch /x"));

  struct Case {
    std::string name, username, password, field;
  } refused[] = {
      {"a name that is no account name", "root;id", "pw", "admin_web_users[0].username"},
      {"a line break would set another account's password", "carol", "pw\nroot:owned", "admin_web_users[0].password"},
      {"an empty password", "carol", "", "admin_web_users[0].password"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    StateData bad = PanelState();
    bad.admin_web_users = {{c.username, c.password}};
    r = RenderStep(bad, "auth");
    ASSERT_FALSE(r.status.ok());
    EXPECT_EQ(r.status.error().rfind(c.field + ":", 0), 0u) << r.status.error();
  }
}

TEST(AuthStep, WithoutPanelUsersNoAccountIsCreated) {
  const Rendered r = RenderStep(PanelState(), "auth");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_FALSE(Contains(r.script, "Setting up web panel user: $user"));
  EXPECT_FALSE(Contains(r.script, "| chpasswd"));
}

TEST(PanelWebUsers, MarkedAccountsInOrderElseTheAdminList) {
  StateData s;
  s.admin_web_users = {{"web", "w"}};
  EXPECT_EQ(steps::PanelWebUsers(s).size(), 1u);
  s.users = {{.username = "b", .password = "1", .use_for_services = true},
             {.username = "c", .password = "2"},
             {.username = "a", .password = "3", .use_for_services = true}};
  const auto users = steps::PanelWebUsers(s);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].username, "b");
  EXPECT_EQ(users[1].username, "a");
  EXPECT_EQ(users[1].password, "3");
}

TEST(PanelFlags, EachModuleHearsOfThePanelsTheNodeHas) {
  struct Case {
    std::string name;
    bool wg, web, fw, server, vpn;
    steps::PanelFlags want;
  } cases[] = {
      {"wg-admin alone brings the firewall panel", true, false, false, false, false, {true, false, true, false}},
      {"web-admin", false, true, false, false, false, {false, true, true, false}},
      {"a VPN server with a panel gets server-admin", false, false, true, false, true, {false, false, true, true}},
      {"a VPN server alone does not", false, false, false, false, true, {false, false, false, false}},
      {"server-admin alone", false, false, false, true, false, {false, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateData s = PanelState();
    s.components.wg_admin = c.wg;
    s.components.web_admin = c.web;
    s.components.firewall = c.fw;
    s.components.server_admin = c.server;
    s.components.vpn_server = c.vpn;
    const steps::PanelFlags f = steps::PanelPresence(s);
    EXPECT_EQ(f.wg_admin, c.want.wg_admin);
    EXPECT_EQ(f.web_admin, c.want.web_admin);
    EXPECT_EQ(f.fw_admin, c.want.fw_admin);
    EXPECT_EQ(f.server_admin, c.want.server_admin);
    for (const char* id : {"auth", "main"}) {
      const Rendered r = RenderStep(s, id);
      ASSERT_TRUE(r.status.ok()) << r.status.error();
      EXPECT_EQ(Contains(r.script, "fw_url=\"$main_base/firewall/\""), c.want.fw_admin) << id;
      EXPECT_EQ(Contains(r.script, "wg_url=\"$main_base/wg-admin/\""), c.want.wg_admin) << id;
      EXPECT_EQ(Contains(r.script, "server_url=\"$main_base/server-admin/\""), c.want.server_admin) << id;
      EXPECT_TRUE(Contains(r.script, "main_base='https://admin.example.test:443'\n")) << id;
    }
  }
}

TEST(MainAdminStep, RendersCleanAndChecksTheHostName) {
  StateData s = PanelState();
  Rendered r = RenderStep(s, "main");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_EQ(ScriptProblems(r.script), "") << r.script;
  EXPECT_TRUE(Contains(r.script, "hostname='node1'\n"));
  EXPECT_TRUE(Contains(r.script, "listen='127.0.0.1:18065'\n"));
  s.system.hostname = "node1$(reboot)";
  r = RenderStep(s, "main");
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.error().rfind("system.hostname:", 0), 0u) << r.status.error();
}

TEST(PlatformListenAddr, EveryModuleHasItsPortAndAnUnknownOneStopsTheProgram) {
  EXPECT_EQ(steps::PlatformListenAddr("brenlo-auth"), "127.0.0.1:18060");
  EXPECT_EQ(steps::PlatformListenAddr("main-admin"), "127.0.0.1:18065");
  EXPECT_EQ(steps::PlatformListenAddr("firewall"), "127.0.0.1:18070");
  EXPECT_DEATH(steps::PlatformListenAddr("nope"), "у компонента nope не объявлен порт в манифесте платформы");
}

TEST(ReadAdminServices, TheFirstAddressLineOfTheFirstPanelThatHasOne) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string host;
    int64_t port;
  } cases[] = {
      {"nothing installed", {}, "", 443},
      {"only web-admin",
       {{"etc/web-admin/web-admin.env",
         "WEB_ADMIN_LISTEN=127.0.0.1:18080\nMAIN_ADMIN_URL=https://panel.test:8443/main/\nWEB_ADMIN_URL=https://x:1/"
         "\n"}},
       "panel.test",
       8443},
      {"the firewall panel comes first",
       {{"etc/web-admin/web-admin.env", "A_URL=https://web.test:443/\n"},
        {"etc/fwadmin/fwadmin.env", "NOTE=https://skip.test:1/\nFW_ADMIN_URL=https://fw.test:9443/firewall/\n"}},
       "fw.test",
       9443},
      {"a line that does not match is passed over",
       {{"etc/wg-admin/wg-admin.env", "X_URL=not a url\nY_URL=http://wg.test:80/\n"}},
       "wg.test",
       80},
      {"a port past any number gives 0",
       {{"etc/server-admin/server-admin.env", "S_URL=https://s.test:99999999999999999999999/\n"}},
       "s.test",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    for (const auto& [path, text] : c.files) {
      std::filesystem::create_directories(std::filesystem::path(root.File(path)).parent_path());
      root.Write(path, text);
    }
    const steps::AdminAddress a = steps::ReadAdminServices(root.path());
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
  }
}

}  // namespace
}  // namespace brenlo::install::testing
