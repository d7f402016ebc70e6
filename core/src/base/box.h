// Values held in an allocation of their own and owned by their holder: an optional one (Boxed),
// and one that is always there (Indirect).
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "base/debug.h"

namespace wexo {

// How a box copies its value and frees it: inline, unless the value's header says
// WEXO_BOX_COMPILED(T) and one .cc file WEXO_BOX_DEFINE(T). A copy of a description or a tree
// is long code, which every file that copied a box of it compiled again.
template <class T>
struct BoxOps {
  static T* clone(const T& v) { return new T(v); }
  static void free(T* p) noexcept { delete p; }
};
template <class T>
struct BoxFree {
  void operator()(T* p) const noexcept { BoxOps<T>::free(p); }
};

// A copy copies the value (so a copied SSH description owns its whole jump chain), and equality
// compares the values.
template <class T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(std::nullptr_t) {}
  explicit Boxed(T value) : ptr_(new T(std::move(value))) {}
  // A value-initialised T, made in its place.
  explicit Boxed(std::in_place_t) : ptr_(new T()) {}
  Boxed(const Boxed& o) : ptr_(o.ptr_ ? BoxOps<T>::clone(*o.ptr_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& o) {
    if (this != &o) ptr_.reset(o.ptr_ ? BoxOps<T>::clone(*o.ptr_) : nullptr);
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;

  explicit operator bool() const { return ptr_ != nullptr; }
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_.get(); }
  T* get() const { return ptr_.get(); }
  void reset() { ptr_.reset(); }

  friend bool operator==(const Boxed& a, const Boxed& b) {
    if (!a.ptr_ || !b.ptr_) return !a.ptr_ && !b.ptr_;
    return *a.ptr_ == *b.ptr_;
  }

 private:
  std::unique_ptr<T, BoxFree<T>> ptr_;
};

// Shown as an optional value: None, or Some with the value.
template <Debuggable T>
struct Debug<Boxed<T>> : DebugOption<Boxed<T>> {};

// A value that is always present but lives out of line, so that a large alternative that is
// seldom used does not set the size of every value of its variant. Copies copy the value; a
// moved-from Indirect may only be assigned to or destroyed.
template <class T>
class Indirect {
 public:
  Indirect() : ptr_(std::make_unique<T>()) {}
  Indirect(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  Indirect(const Indirect& o) : ptr_(std::make_unique<T>(*o.ptr_)) {}
  Indirect(Indirect&&) noexcept = default;
  Indirect& operator=(const Indirect& o) {
    if (this != &o) ptr_ = std::make_unique<T>(*o.ptr_);
    return *this;
  }
  Indirect& operator=(Indirect&&) noexcept = default;

  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_.get(); }

  friend bool operator==(const Indirect& a, const Indirect& b) { return *a.ptr_ == *b.ptr_; }

 private:
  std::unique_ptr<T> ptr_;
};

// Shown as the value itself.
template <Debuggable T>
struct Debug<Indirect<T>> {
  static void fmt(DebugFormatter& f, const Indirect<T>& v) { f.value(*v); }
};

}  // namespace wexo

// Says, at global scope and before T's definition needs a box of T copied, that a box's copy and
// freeing of T are compiled in one .cc file (WEXO_BOX_DEFINE).
#define WEXO_BOX_COMPILED(...)                                  \
  namespace wexo {                                              \
  template <>                                                   \
  struct BoxOps<__VA_ARGS__> {                                  \
    static __VA_ARGS__* clone(const __VA_ARGS__& v);            \
    static void free(__VA_ARGS__* p) noexcept;                  \
  };                                                            \
  }                                                             \
  static_assert(true)

#define WEXO_BOX_DEFINE(...)                                                                  \
  namespace wexo {                                                                            \
  __VA_ARGS__* BoxOps<__VA_ARGS__>::clone(const __VA_ARGS__& v) { return new __VA_ARGS__(v); } \
  void BoxOps<__VA_ARGS__>::free(__VA_ARGS__* p) noexcept { delete p; }                       \
  }                                                                                           \
  static_assert(true)
