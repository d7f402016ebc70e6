/*
 * Turns the words of the command line into a verify or an install run. The first word picks the
 * form, and run_verify or run_install then takes its operands from the same Args, whose position
 * moves on with each one, so the reads must keep the order of the usage text. All words are parsed
 * before a lock is taken or an install begins, so a usage error leaves nothing half done.
 */
#include "cli.h"

#include <cstdlib>

#include "base/error.h"
#include "base/unicode.h"
#include "image.h"
#include "install.h"
#include "settings/config_dir.h"
#include "stage.h"

namespace wexo::updater {
namespace {

class Args {
 public:
  explicit Args(const std::vector<std::string>& args) : args_(args) {}

  Result<std::string> next_string() {
    // The end test comes first, so args_ is not indexed past its last word.
    if (at_ == args_.size() || !unicode::is_valid_utf8(args_[at_])) return usage();
    return args_[at_++];
  }
  // Unlike next_string, takes bytes that are not UTF-8, since a Linux file name may hold them.
  Result<std::filesystem::path> next_path() {
    if (at_ == args_.size()) return usage();
    return std::filesystem::path(args_[at_++]);
  }
  Result<void> reject_extra() const {
    if (at_ != args_.size()) return usage();
    return {};
  }
  Result<TailOptions> tail_options() {
    TailOptions options;
    while (at_ < args_.size()) {
      const std::string& word = args_[at_++];
      // The options may come in either order, and a repeated one overwrites the earlier value. The
      // word after an option is its value whatever it looks like.
      std::optional<std::filesystem::path>* slot = word == "--config-dir"    ? &options.config_dir
                                                   : word == "--result-file" ? &options.result_file
                                                                             : nullptr;
      if (!slot) return usage();
      *slot = WEXO_TRY(next_path());
    }
    return options;
  }

  static std::unexpected<Error> usage() { return fail(ErrorKind::InvalidInput, std::string(kUsage)); }

 private:
  // A reference, so the vector must outlive this object.
  const std::vector<std::string>& args_;
  std::size_t at_ = 0;
};

// Decimal digits with an optional leading "+", at most 4294967295.
std::optional<std::uint32_t> parse_pid(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so value cannot overflow 64 bits: 4294967296 is refused at its last
    // digit.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

Result<void> run_verify(Args& a) {
  auto archive = WEXO_TRY(a.next_path());
  auto checksums = WEXO_TRY(a.next_path());
  auto asset = WEXO_TRY(a.next_string());
  auto stage_dir = WEXO_TRY(a.next_path());
  auto version = WEXO_TRY(a.next_string());
  WEXO_TRY_VOID(a.reject_extra());
  // Lives until the function returns, so a lock it carries also covers verify_update.
  const HeldDir stage = WEXO_TRY(lock_stage(stage_dir));
  WEXO_TRY_VOID(check_download_place(archive, stage, true));
  Download download = WEXO_TRY(open_download(archive));
  (void)WEXO_TRY(verify_archive(download, checksums, asset));
  return verify_update(download, stage, version);
}

Result<void> run_install(Args& a) {
  InstallPlan plan;
  auto pid_text = a.next_string();
  if (!pid_text) return fail(std::move(pid_text.error()));
  auto pid = parse_pid(*pid_text);
  if (!pid) return fail(ErrorKind::InvalidInput, "parent pid is not an unsigned integer");
  plan.parent_pid = *pid;
  plan.current = WEXO_TRY(a.next_path());
  plan.archive = WEXO_TRY(a.next_path());
  plan.checksums = WEXO_TRY(a.next_path());
  plan.asset_name = WEXO_TRY(a.next_string());
  plan.stage_dir = WEXO_TRY(a.next_path());
  plan.version = WEXO_TRY(a.next_string());
  plan.log_path = WEXO_TRY(a.next_path());
  TailOptions options = WEXO_TRY(a.tail_options());
  plan.result_file = options.result_file;
  // Has to come before install, whose child processes inherit the environment set here.
  options.apply();
  return install(plan);
}

}  // namespace

void TailOptions::apply() const {
  if (!config_dir) return;
  settings::set_config_dir_override(*config_dir);
  // The 1 replaces a value already in the environment.
  setenv("WEXO_CONFIG_DIR", config_dir->c_str(), 1);
}

Result<void> run(const std::vector<std::string>& args) {
  Args a(args);
  auto form = WEXO_TRY(a.next_string());
  if (form == "verify") return run_verify(a);
  if (form == "install") return run_install(a);
  return Args::usage();
}

}  // namespace wexo::updater
