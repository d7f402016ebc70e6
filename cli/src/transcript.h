// The record of one `exec`: the pane's output from the moment the line was typed, the shell's
// prompt marks found in it (OSC 133: A prompt start, C command start, D command finished with an
// optional exit code), and the command's own output cut out of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/osc.h"

namespace wexo::cli {

class Transcript {
 public:
  // Once the buffer holds more than kBufferLimit bytes, only its newest kKeep bytes are kept; at
  // most kKeep bytes of output are returned.
  static constexpr std::size_t kBufferLimit = 16 * 1024 * 1024;
  static constexpr std::size_t kKeep = 8 * 1024 * 1024;

  // The command's output and how many of its first bytes no longer fit.
  struct Cut {
    std::string output;
    std::uint64_t dropped = 0;
    bool operator==(const Cut&) const = default;
  };

  // Takes in the next chunk of the pane's output.
  void output(std::string_view chunk);

  // Stream offsets (bytes received since the line was typed, counted from 0) of the marks.
  std::optional<std::uint64_t> start() const { return start_; }  // just after the C mark
  std::optional<std::uint64_t> end() const { return end_; }      // where the latest D mark begins
  std::optional<std::uint64_t> prompt() const { return prompt_; }  // where the first A mark begins
  std::optional<std::int32_t> exit_code() const { return exit_code_; }
  std::uint64_t received() const { return cut_ + buffer_.size(); }

  // From the command-start mark (else the beginning) up to the command-finished mark when the
  // command started, else up to the prompt-start mark; whatever the buffer still holds of that,
  // at most its last kKeep bytes.
  Cut cut() const;

 private:
  void mark(std::string_view payload, std::uint64_t after);
  // The offset at which `introducer` begins, searching back from `after` minus its length;
  // `after` itself when the buffer does not hold it.
  std::uint64_t introducer_at(std::string_view introducer, std::uint64_t after) const;

  std::optional<std::uint64_t> start_, end_, prompt_;
  std::optional<std::int32_t> exit_code_;
  std::string buffer_;
  std::uint64_t cut_ = 0;  // bytes removed from the front of the buffer
  terminal::OscTokenizer osc_{{"133"}};
};

// The exit code a D mark's payload carries: "133;D;" and a decimal i32 (white space around it
// allowed); none for anything else.
std::optional<std::int32_t> exit_code_of_mark(std::string_view payload);

}  // namespace wexo::cli
