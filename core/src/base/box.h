// An optional value held in an allocation of its own and owned by its holder.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "base/debug.h"

namespace wexo {

// A copy copies the value (so a copied SSH description owns its whole jump chain), and equality
// compares the values.
template <class T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(std::nullptr_t) {}
  explicit Boxed(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  Boxed(const Boxed& o) : ptr_(o.ptr_ ? std::make_unique<T>(*o.ptr_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& o) {
    if (this != &o) ptr_ = o.ptr_ ? std::make_unique<T>(*o.ptr_) : nullptr;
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
  std::unique_ptr<T> ptr_;
};

// Shown as an optional value: None, or Some with the value.
template <Debuggable T>
struct Debug<Boxed<T>> : DebugOption<Boxed<T>> {};

}  // namespace wexo
