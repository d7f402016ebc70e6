// One gitignore file's rules, decided the way git decides them: comments and blank lines,
// "!" re-inclusion, "/"-final directory-only rules, rules anchored by a "/" against rules that
// match a name at any depth, and git's wildcards ("*", "?", "**", bracket classes, "\" escapes).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wexo::host {

class Gitignore {
 public:
  enum class Match { None, Ignored, Reincluded };

  // The rules of the file at `path`, rooted at its directory. A file that cannot be read, or is
  // no regular file (a FIFO is not waited on), has no rules; reading stops at the first line that
  // is not valid UTF-8; a leading byte-order mark is skipped.
  static Gitignore from_file(const std::string& path);
  // The rules of a file's content, as `from_file` reads it.
  static Gitignore from_content(std::string_view content);

  // Adds one line of a gitignore file (without its line feed): comments and blank lines add
  // nothing, unescaped trailing spaces are dropped.
  void add_line(std::string_view line);

  // The decision of the last rule that matches `path` (relative to the rules' directory,
  // "/"-separated) as a directory or not.
  Match matched(std::string_view path, bool is_dir) const;
  bool empty() const { return rules_.empty(); }

 private:
  struct Rule {
    std::string pattern;  // without "!", a leading "/" and the final "/"
    bool negated = false;
    bool dir_only = false;
    bool basename = false;  // no "/" in the pattern: matches the last component at any depth
  };
  std::vector<Rule> rules_;
};

// git's wildmatch: `pathname` stops "*" and "?" at "/" and gives "**" its directory meaning.
bool wildmatch(std::string_view pattern, std::string_view text, bool pathname);

}  // namespace wexo::host
