// Closable queues between threads: any number of sending ends that never block, and one
// receiving end that waits for the next item and learns when every sender is gone. The one-slot
// form carries a single answer (a reply to one call); the unbounded form a stream (pushed events).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/deadline.h"

namespace wexo {

// Holds at most one item; a second one is refused.
template <class T>
class OneSlot {
 public:
  bool empty() const { return !item_; }
  bool push(T&& item) {
    if (item_) return false;
    item_.emplace(std::move(item));
    return true;
  }
  T pop() {
    T item = std::move(*item_);
    item_.reset();
    return item;
  }
  void clear() { item_.reset(); }

 private:
  std::optional<T> item_;
};

// Holds any number of items, oldest first.
template <class T>
class Unbounded {
 public:
  bool empty() const { return items_.empty(); }
  bool push(T&& item) {
    items_.push_back(std::move(item));
    return true;
  }
  T pop() {
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  void clear() { items_.clear(); }
  // Every item, oldest first, in place of what `into` held.
  void take_all(std::deque<T>& into) {
    into.clear();
    items_.swap(into);
  }

 private:
  std::deque<T> items_;
};

// Why a wait ended without an item.
enum class RecvError { TimedOut, Disconnected };

template <class T, template <class> class Store>
class Sender;
template <class T, template <class> class Store>
class Receiver;

namespace detail {

template <class T, template <class> class Store>
struct QueueState {
  std::mutex mu;
  std::condition_variable cv;
  Store<T> items;
  std::size_t senders = 1;
  bool receiver_gone = false;
  // The number of items, changed under the lock but readable without it: a receiver that looks
  // often then does not contend with the senders for the lock.
  std::atomic<std::size_t> queued{0};
};

}  // namespace detail

template <class T, template <class> class Store>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::QueueState<T, Store>> state) : state_(std::move(state)) {}
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mu);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues the item without blocking; false (the item dropped) when the receiver is gone or the
  // queue is full.
  bool send(T item) {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mu);
      if (state_->receiver_gone || !state_->items.push(std::move(item))) return false;
      state_->queued.fetch_add(1, std::memory_order_relaxed);
    }
    state_->cv.notify_one();
    return true;
  }

  // Whether the receiving end is gone: a refused item then tells a closed queue from a full one.
  bool receiver_gone() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mu);
    return state_->receiver_gone;
  }

  // Lets go of this sending end; the receiver sees the queue end once every sender has.
  void release() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mu);
      last = --state_->senders == 0;
    }
    if (last) state_->cv.notify_all();
    state_.reset();
  }

 private:
  std::shared_ptr<detail::QueueState<T, Store>> state_;
};

template <class T, template <class> class Store>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::QueueState<T, Store>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  // Items still queued are discarded, and later sends are refused.
  ~Receiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    state_->receiver_gone = true;
    state_->items.clear();
    state_->queued.store(0, std::memory_order_relaxed);
  }

  // True when an item is queued, looked at without taking the lock.
  bool has_queued() const { return state_->queued.load(std::memory_order_relaxed) != 0; }

  // The oldest item, waiting without limit; none once the queue is empty and every sender gone.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
    if (state_->items.empty()) return std::nullopt;
    return pop();
  }

  // Every queued item, oldest first, in place of what `into` held: a burst changes hands under
  // one lock. When none is queued, returns false at once, or with `wait` waits for one without
  // limit and returns false only once every sender is gone.
  bool recv_all(std::deque<T>& into, bool wait)
    requires requires(Store<T>& s) { s.take_all(into); }
  {
    std::unique_lock lock(state_->mu);
    if (wait) state_->cv.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
    if (state_->items.empty()) return false;
    state_->items.take_all(into);
    state_->queued.store(0, std::memory_order_relaxed);
    return true;
  }

  // The oldest item, waiting until `deadline` at most (none: without limit).
  std::expected<T, RecvError> recv_until(Deadline deadline) {
    std::unique_lock lock(state_->mu);
    auto ready = [&] { return !state_->items.empty() || state_->senders == 0; };
    bool in_time = true;
    if (deadline)
      in_time = state_->cv.wait_until(lock, *deadline, ready);
    else
      state_->cv.wait(lock, ready);
    if (!state_->items.empty()) return pop();
    return std::unexpected(in_time ? RecvError::Disconnected : RecvError::TimedOut);
  }

 private:
  // Under the lock.
  T pop() {
    state_->queued.fetch_sub(1, std::memory_order_relaxed);
    return state_->items.pop();
  }

  std::shared_ptr<detail::QueueState<T, Store>> state_;
};

// A fresh queue: its one sending end (copy it for more producers) and its receiving end.
template <class T, template <class> class Store>
std::pair<Sender<T, Store>, Receiver<T, Store>> make_queue() {
  auto state = std::make_shared<detail::QueueState<T, Store>>();
  return {Sender<T, Store>(state), Receiver<T, Store>(state)};
}

}  // namespace wexo
