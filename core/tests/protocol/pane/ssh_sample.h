// The smallest SSH connection description, and its complete compact JSON.
#pragma once

#include <string>

#include "records/ssh_spec.h"

namespace wexo::protocol {

// Sets the three members given here and leaves the others, auth_mode included, as the type
// initialises them.
inline records::NativeSshSpec minimal_spec() {
  records::NativeSshSpec s;
  s.host = "h";
  s.port = 22;
  s.user = "u";
  return s;
}

// Inline gives one shared string to all includers, and as it is defined above the tables that copy
// it, it is initialised before them.
inline const std::string kSpecJson =
    R"({"host":"h","port":22,"user":"u","auth_mode":"auto","identity_files":[],)"
    R"("agent_forward":false,"password":null,"key_passphrases":null,"proxy":"none","jump":null,)"
    R"("forwards":[],"keepalive_interval_s":null,"keepalive_count_max":null,)"
    R"("connect_timeout_s":null,"algorithms":{"kex":[],"cipher":[],"mac":[],"host_key":[],)"
    R"("compression":[]},"x11":false,"term":"xterm-256color","verify_host_keys":true,)"
    R"("skip_banner":false,"shell_integration":true,"remote_clipboard_write":false,)"
    R"("login_script":[],"display_name":null,"profile_id":null})";

}  // namespace wexo::protocol
