// channel.h: an unbounded multi-producer channel between a platform watcher and its thread.
//
// The sending side is one move-only `ChannelSender`; when it is destroyed the channel closes, and
// the receiver gets what was queued before it and then learns of the close. Sends never block,
// so notifications that arrive while the receiver scans simply queue up. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qvn::backup {

template <typename T>
class Channel {
 public:
  void send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      queue_.push_back(std::move(value));
    }
    ready_.notify_one();
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  // The next value; nothing once the channel is closed and drained.
  std::optional<T> recv() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
    return pop(lock);
  }

  enum class Status { value, timeout, closed };
  // Waits at most `timeout` for the next value.
  Status recv_for(std::chrono::milliseconds timeout, std::optional<T>& out) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || closed_; })) {
      return Status::timeout;
    }
    out = pop(lock);
    return out ? Status::value : Status::closed;
  }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    return value;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  bool closed_ = false;
};

template <typename T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<Channel<T>> channel) : channel_(std::move(channel)) {}
  ChannelSender(ChannelSender&&) noexcept = default;
  ChannelSender& operator=(ChannelSender&& other) noexcept {
    if (this != &other) {
      if (channel_) channel_->close();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  ~ChannelSender() {
    if (channel_) channel_->close();
  }
  void send(T value) const { channel_->send(std::move(value)); }

 private:
  std::shared_ptr<Channel<T>> channel_;
};

}  // namespace qvn::backup
