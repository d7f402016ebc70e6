// A sample SSH profile for the settings tests.
#pragma once

#include "base/uuid.h"
#include "settings/ssh_profile.h"

namespace wexo::settings::testing {

inline const Uuid kProfileId = *Uuid::parse("6f1c1b0e-3a1d-4c8e-9a53-2b7f0c7d9e41");

// A profile with every kind of value set, texts that need escaping included.
inline SshProfile full_profile() {
  SshProfile p;
  p.id = kProfileId;
  p.name = "Box \"one\"\n\x01 é";
  p.group = "work";
  p.host = "box.example";
  p.port = 2222;
  p.user = "me";
  p.jump_host = kProfileId;
  p.proxy_command = "nc %h %p";
  p.socks_proxy = HostPort{"s", 1080};
  p.auth = AuthMode::KeyboardInteractive;
  p.identity_files = {"~/.ssh/id"};
  p.agent_forward = true;
  p.credential_ref = CredentialRef{CredentialKind::KeyPassphrase, "acct"};
  p.forwards = {ForwardRule{ForwardKind::Remote, {"127.0.0.1", 80}, {"h", 8080}, "web", false}};
  p.keepalive_interval_s = 30;
  p.connect_timeout_s = 0;
  p.warn_on_close = false;
  p.login_scripts = {"a", "b"};
  p.algorithms.kex = {"curve25519-sha256"};
  p.verify_host_keys = true;
  return p;
}

}  // namespace wexo::settings::testing
