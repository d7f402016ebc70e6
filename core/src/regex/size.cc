/*
 * Tells whether a pattern would compile to more than a given number of bytes, by counting
 * instructions without building them. The tree is walked for up to three programs, one over
 * scalars, then a forward and a reverse one over UTF-8 bytes, and the first to go over the limit
 * settles the answer. Within a program a recursive walk adds to running totals, which are compared
 * with the limit on entry to a piece. In the byte programs a class is split into UTF-8 byte
 * sequences and charged for the instructions these cannot share, so the order of the walk affects
 * the count.
 */
#include "regex/size.h"

#include <array>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/unicode.h"

namespace wexo::regex {

namespace {

constexpr std::uint64_t kInst = 32;       // one instruction
constexpr std::uint64_t kRange = 8;       // one scalar range of a class over scalars
constexpr std::size_t kSuffixCache = 1000;

struct ByteRange {
  std::uint8_t start, end;
};

// The UTF-8 byte-range sequences of a scalar range, in the order the engine splits them.
void utf8_sequences(char32_t lo, char32_t hi, std::vector<std::vector<ByteRange>>& out) {
  out.clear();
  // Ranges still to be split. Every split pushes the upper part and carries on with the lower one,
  // so the sequences come out in ascending order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stack{{lo, hi}};
  while (!stack.empty()) {
    auto [s, e] = stack.back();
    stack.pop_back();
    while (true) {
      // Surrogates D800 to DFFF have no UTF-8 form, so the range is cut around them. A part left
      // with its start above its end is dropped by the next test.
      if (s < 0xE000 && e > 0xD7FF) {
        stack.emplace_back(0xE000, e);
        e = 0xD7FF;
        continue;
      }
      if (s > e) break;
      bool again = false;
      // Both ends must encode to the same number of bytes, since their bytes are paired by
      // position below.
      for (std::uint32_t max : {0x7Fu, 0x7FFu, 0xFFFFu}) {
        if (s <= max && max < e) {
          stack.emplace_back(max + 1, e);
          e = max;
          again = true;
          break;
        }
      }
      if (again) continue;
      if (e <= 0x7F) {
        out.push_back({{static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(e)}});
        break;
      }
      // Cuts until the range is exactly the product of its byte ranges. E9 to 142 becomes E9 to
      // FF, 100 to 13F and 140 to 142, giving the sequences C3 A9-BF, C4 80-BF and C5 80-82.
      for (std::uint32_t i = 1; i < 4; ++i) {
        const std::uint32_t m = (1u << (6 * i)) - 1;
        if ((s & ~m) != (e & ~m)) {
          if ((s & m) != 0) {
            stack.emplace_back((s | m) + 1, e);
            e = s | m;
            again = true;
            break;
          }
          if ((e & m) != m) {
            stack.emplace_back(e & ~m, e);
            e = (e & ~m) - 1;
            again = true;
            break;
          }
        }
      }
      if (again) continue;
      const unicode::Encoded a = unicode::encode_utf8(s), b = unicode::encode_utf8(e);
      std::vector<ByteRange> seq;
      for (std::size_t k = 0; k < a.size; ++k)
        seq.push_back({static_cast<std::uint8_t>(a.bytes[k]), static_cast<std::uint8_t>(b.bytes[k])});
      out.push_back(std::move(seq));
      break;
    }
  }
}

// One of the engine's programs, counted as it is compiled.
class Program {
 public:
  Program(bool bytes, bool reverse, std::uint64_t limit, UnanchoredLoop loop)
      : bytes_(bytes), reverse_(reverse), limit_(limit), loop_(loop) {}

  // False once the program is over the limit.
  bool whole(const Hir& hir) {
    if (bytes_ && !reverse_ && !hir.anchored_start()) {  // the unanchored prefix: any scalar, lazily repeated
      if (!check()) return false;
      ++insts_;
      if (!check()) return false;
      if (loop_ == UnanchoredLoop::AnyByte) {
        ++insts_;
      } else {
        byte_class({{0, 0x10FFFF}}, false);
      }
    }
    if (!bytes_) insts_ += 1;  // the first capture slot
    bool produced = false;
    if (!c(hir, produced)) return false;
    return true;
  }

 private:
  // Exactly the limit still passes: 320 allows ten instructions with nothing extra, and an
  // eleventh fails.
  bool check() { return insts_ * kInst + extra_ <= limit_; }

  // Charges the size of an instruction without adding one. Otherwise a huge count around an empty
  // piece would run through all its copies with the total never growing.
  bool empty(bool& produced) {
    extra_ += kInst;
    produced = false;
    return true;
  }

  // `produced` tells whether the piece gave any instruction (an empty piece gives none).
  bool c(const Hir& h, bool& produced) {
    if (!check()) return false;
    produced = true;
    switch (h.kind()) {
      case Hir::Kind::Empty: return empty(produced);
      case Hir::Kind::Literal:
        if (!bytes_ || h.scalar() < 0x80) {
          ++insts_;
        } else {
          byte_class({{h.scalar(), h.scalar()}}, false);
        }
        return true;
      case Hir::Kind::Class:
        if (!bytes_) {
          ++insts_;
          // A class of one scalar costs the same as a literal; [a-z0-9] costs 32 + 2 * 8 = 48
          // bytes.
          if (!(h.ranges().size() == 1 && h.ranges()[0].first == h.ranges()[0].second)) extra_ += kRange * h.ranges().size();
        } else {
          byte_class(h.ranges());
        }
        return true;
      case Hir::Kind::Look: ++insts_; return true;
      case Hir::Kind::Group:
        // The two capture instructions are counted in the scalar program alone, and they make the
        // group count as produced even when its content is empty.
        if (h.capturing() && !bytes_) {
          ++insts_;
          bool inner = false;
          if (!c(h.sub(), inner)) return false;
          ++insts_;
          return true;
        }
        return c(h.sub(), produced);
      case Hir::Kind::Concat: return concat(h.subs(), 1, produced);
      case Hir::Kind::Alternation:
        for (std::size_t i = 0; i < h.subs().size(); ++i) {
          if (i + 1 < h.subs().size()) ++insts_;
          bool inner = false;
          if (!c(h.subs()[i], inner)) return false;
        }
        return true;
      case Hir::Kind::Repeat: return repeat(h, produced);
    }
    return true;
  }

  // `times` copies of the pieces one after another.
  bool concat(const std::vector<Hir>& subs, std::uint32_t times, bool& produced) {
    produced = false;
    for (std::uint32_t t = 0; t < times; ++t) {
      for (std::size_t k = 0; k < subs.size(); ++k) {
        const Hir& s = subs[reverse_ ? subs.size() - 1 - k : k];
        bool p = false;
        if (!c(s, p)) return false;
        produced = produced || p;
      }
    }
    if (!produced) return empty(produced);
    return true;
  }

  bool optional_copy(const Hir& x, bool& produced) {
    ++insts_;  // the split
    if (!c(x, produced)) return false;
    // An empty piece leaves nothing to branch around, so its split is taken back.
    if (!produced) --insts_;
    return true;
  }

  bool repeat(const Hir& h, bool& produced) {
    const Hir& x = h.sub();
    switch (h.rep()) {
      case Rep::ZeroOrOne:
      case Rep::ZeroOrMore: return optional_copy(x, produced);
      case Rep::OneOrMore:
        if (!c(x, produced)) return false;
        if (produced) ++insts_;
        return true;
      default: break;
    }
    bool p = false;
    // The required copies come first, then the optional ones. For an ASCII literal x, x{2,4} is 2
    // copies plus 2 of split and copy, 6 instructions; x{2,} is 2 copies plus one such pair, 4
    // instructions.
    if (!copies(x, h.min(), p)) return false;
    if (h.rep() == Rep::Exactly) {
      produced = p;
      return true;
    }
    if (h.rep() == Rep::AtLeast) return optional_copy(x, produced);
    if (h.min() == h.max()) {
      produced = p;
      return true;
    }
    for (std::uint32_t k = h.min(); k < h.max(); ++k) {
      if (!optional_copy(x, produced)) return false;
      // If one copy is empty the remaining ones would be too, so the loop ends here.
      if (!produced) return true;
    }
    return true;
  }

  bool copies(const Hir& x, std::uint32_t n, bool& produced) {
    produced = false;
    for (std::uint32_t t = 0; t < n; ++t) {
      bool p = false;
      if (!c(x, p)) return false;
      produced = produced || p;
    }
    // Also reached with n zero, so x{0} is charged as an empty piece.
    if (!produced) return empty(produced);
    return true;
  }

  // A class over bytes: an alternative per UTF-8 sequence, the sequences sharing instructions
  // through a cache of a thousand slots keyed by (next instruction, byte range).
  // `kept` is false for ranges that do not outlive the call.
  void byte_class(const Ranges& ranges, bool kept = true) {
    // Makes all cache slots stale at once without clearing them, so sharing stays within one
    // class. Slots start at generation 0, which is never current here.
    ++generation_;
    // A class repeated n times is compiled n times: its sequences are worked out once.
    std::vector<std::vector<ByteRange>> passing;
    bool fresh = true;
    std::vector<std::vector<ByteRange>>* found = &passing;
    // The key is the address of the ranges, so a temporary must not be kept: a later one at the
    // same address would find the wrong sequences.
    if (kept) std::tie(found, fresh) = [&] {
      auto [it, added] = sequences_.try_emplace(&ranges);
      return std::pair(&it->second, added);
    }();
    std::vector<std::vector<ByteRange>>& all = *found;
    if (fresh) {
      std::vector<std::vector<ByteRange>> one;
      for (auto [lo, hi] : ranges) {
        utf8_sequences(lo, hi, one);
        all.insert(all.end(), one.begin(), one.end());
      }
    }
    const std::size_t total = all.size();
    std::size_t seen = 0;
    {
      for (const auto& seq : all) {
        if (++seen < total) ++insts_;  // the split before every sequence but the last
        // Stands for "no next instruction yet", the key for the first byte range built in a
        // sequence.
        std::uint64_t from = ~std::uint64_t{0};
        for (std::size_t k = 0; k < seq.size(); ++k) {
          // Instructions are built from the end of the match backwards, so forward programs share
          // trailing bytes and reverse ones leading bytes. For 80 to FFF, the sequences C2-DF
          // 80-BF and E0 A0-BF 80-BF take 5 instructions forward, split included, and 6 in
          // reverse.
          const ByteRange br = seq[reverse_ ? k : seq.size() - 1 - k];
          std::uint64_t h = 14695039346656037925ull;
          h = (h ^ from) * 1099511628211ull;
          h = (h ^ br.start) * 1099511628211ull;
          h = (h ^ br.end) * 1099511628211ull;
          Slot& slot = cache_[h % kSuffixCache];
          if (slot.generation == generation_ && slot.from == from && slot.start == br.start && slot.end == br.end) {
            from = slot.pc;
            continue;
          }
          // A different key in the same slot is overwritten, so if that one comes up again its
          // instruction is counted again.
          slot = {generation_, from, br.start, br.end, insts_};
          from = insts_;
          ++insts_;
        }
      }
    }
  }

  struct Slot {
    std::uint64_t generation = 0;
    std::uint64_t from = 0;
    std::uint8_t start = 0, end = 0;
    std::uint64_t pc = 0;
  };

  bool bytes_, reverse_;
  std::uint64_t limit_;
  UnanchoredLoop loop_;
  std::uint64_t insts_ = 0;
  std::uint64_t extra_ = 0;
  std::uint64_t generation_ = 0;
  std::array<Slot, kSuffixCache> cache_{};
  std::unordered_map<const Ranges*, std::vector<std::vector<ByteRange>>> sequences_;
};

}  // namespace

bool exceeds_size_limit(const Hir& hir, std::uint64_t limit, UnanchoredLoop loop) {
  for (auto [bytes, reverse] : {std::pair(false, false), std::pair(true, false), std::pair(true, true)}) {
    Program p(bytes, reverse, limit, loop);
    if (!p.whole(hir)) return true;
  }
  return false;
}

}  // namespace wexo::regex
