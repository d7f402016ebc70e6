// One gitignore file's rules, decided the way git decides them: comments and blank lines,
// "!" re-inclusion, "/"-final directory-only rules, rules anchored by a "/" against rules that
// match a name at any depth, and git's wildcards ("*", "?", "**", bracket classes, "\" escapes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/gitignore/glob_set.h"

namespace wexo::host {

// Texts, each with the last rule that names it for any entry and for a file (a directory-only
// rule is left out of the latter). They are sorted, not hashed, so that no choice of texts makes
// a lookup slow: one costs a binary search, and all the texts that end a name are found in one
// walk over it. A text holds no NUL (a rules line ends at one); each is kept once, NUL-terminated,
// however often it is added.
class RuleTexts {
 public:
  void add(std::string_view text, std::uint32_t value, bool dir_only);
  // Merges each text's rules into one and packs the texts; once, after the last `add`.
  void finish();
  // The value for exactly `text`; 0 for none.
  std::uint32_t find(std::string_view text, bool is_dir) const;
  // The highest value of the texts that `text` ends with, when each was added reversed.
  std::uint32_t find_endings(std::string_view text, bool is_dir) const;
  bool empty() const { return keys_.empty(); }
  std::size_t size() const { return keys_.size(); }
  std::size_t footprint() const { return sizeof(*this) + pool_.capacity() + keys_.capacity() * sizeof(Key); }

  template <class F>
  void each(F&& f) const {
    for (const Key& k : keys_) f(text_of(k), k.any, k.file);
  }

 private:
  struct Key {
    std::uint32_t offset;
    std::uint32_t any, file;  // values, 0 for none
  };
  std::string pool_;
  std::vector<Key> keys_;
  std::size_t merged_ = 0;  // keys_ up to here are sorted, one per text
  void merge();
  std::string_view text_of(const Key& k) const { return pool_.data() + k.offset; }
};

class Gitignore {
 public:
  enum class Match { None, Ignored, Reincluded };
  // The most one file's compiled rules may hold (`footprint`), twice the most of a file that is
  // read. Past it the file has no rules, and `refusal` says why. A rule without wildcards holds
  // its text once and 13 bytes more, so only millions of distinct names of a few letters each
  // come near it; a wildcard rule a few bytes for each of its positions.
  static constexpr std::size_t kFootprint = std::size_t{32} << 20;
  // The positions of the wildcard rules matched together in one pass (a token each, and one more
  // for each rule): a set of them costs a lookup a few word operations per 64 for each byte of
  // the path at the most. A file's wildcard rules are cut into as many sets as they need, in
  // their order, each within this bound (a rule larger alone in its own), and a lookup runs the
  // sets from the last rules back until no earlier rule could decide: what it costs grows with
  // the rules and the path's bytes, as git's does. Rules such as "**/abc*" keep every position
  // alive through a path: a full set costs a lookup of a few hundred bytes near a tenth of a
  // millisecond, and of 4 KiB near a millisecond; a folder's entries share their path's part
  // (`Folder`). Texts of rules without wildcards cost a binary search whatever their number.
  static constexpr std::size_t kGlobPositions = std::size_t{1} << 13;

  // Takes a rules file's lines one by one.
  class Builder {
   public:
    // Adds one line of a gitignore file (without its line feed): comments and blank lines add
    // nothing, unescaped trailing spaces are dropped.
    void add_line(std::string_view line);
    Gitignore build() &&;

   private:
    std::uint32_t rules_ = 0;
    std::size_t bytes_ = 0;
    RuleTexts names_, paths_, name_endings_;
    // Rules with wildcards, keyed by their kind and pattern, so that a pattern repeated costs what
    // one does; compiled once all are read.
    RuleTexts wildcards_;
    std::string scratch_;
  };

  // The rules of the file at `path`, rooted at its directory. A file that cannot be read, or is
  // no regular file (a FIFO is not waited on), has no rules; reading stops at the first line that
  // is not valid UTF-8; a leading byte-order mark is skipped.
  static Gitignore from_file(const std::string& path);
  // The same from an open regular file, read from where it stands.
  static Gitignore from_fd(int fd);
  // The rules of a file's content, as `from_file` reads it.
  static Gitignore from_content(std::string_view content);

  // Where the wildcard rules that match whole paths stand after a folder's path: each entry of the
  // folder goes on from there instead of running its whole path again, as the entries of a
  // listing or of a walk do. Made by `folder`, filled as lookups need it, and owning all it holds:
  // it stays valid whatever happens to the rules it was made of. It serves only those rules (and
  // their copies); any other rules given it look each entry up whole.
  class Folder {
   public:
    Folder() = default;

   private:
    friend class Gitignore;
    std::uint64_t rules_ = 0;  // the `id_` of the rules it was made of
    std::string prefix_;       // the folder's path and a "/"; empty for the rules' own directory
    std::vector<std::optional<GlobSet::Progress>> progress_;  // for each set of `path_globs_`
  };
  // `dir` relative to the rules' directory, "/"-separated ("" for that directory itself). What the
  // folder comes to hold is at most `folder_words` words.
  Folder folder(std::string_view dir) const;
  std::size_t folder_words() const;

  // The decision of the last rule that matches `path` (relative to the rules' directory,
  // "/"-separated) as a directory or not.
  Match matched(std::string_view path, bool is_dir) const;
  // The same, going on from where `folder` stands when `path` lies below it (and holding there
  // what the lookup worked out); any other path is looked up whole.
  Match matched(std::string_view path, bool is_dir, Folder& folder) const;
  // No rule can match anything.
  bool empty() const;
  // Bytes held, for a cache to count.
  std::size_t footprint() const;
  // Why the rules could not be compiled and the file has none (it is too large to read, or its
  // compiled rules would pass `kFootprint`); empty when they were.
  const std::string& refusal() const { return refusal_; }

 private:
  // Each rule goes where a lookup finds it fastest. Rules without wildcards are texts compared
  // whole (a name, or an anchored path); "*" and a plain ending is a text that ends a name; every
  // other rule is a pattern of one of the sets matched in one pass, in the rules' order. A rule's
  // value is its place in the file (later is higher) and whether it re-includes, so the highest
  // value found decides.
  RuleTexts names_, paths_, name_endings_;
  std::vector<GlobSet> name_globs_, path_globs_;
  std::string refusal_;
  // Tells these compiled rules from all others made in this process (0: none made), so that a
  // `Folder` serves only the rules it was made of, wherever they have been moved or copied.
  std::uint64_t id_ = 0;

  static Gitignore refused(std::string why);
};

}  // namespace wexo::host
