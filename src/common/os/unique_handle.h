// One owner for the system's handles: a descriptor, a Windows HANDLE. Move
// only; closes what it holds when destroyed or reset.
#pragma once

#include <utility>

namespace vostrel::common {

// `Traits` names the handle type (`Type`), its empty value (`kEmpty`) and
// how it is closed (`Close`).
template <class Traits>
class UniqueHandle {
 public:
  using Type = typename Traits::Type;

  UniqueHandle() = default;
  explicit UniqueHandle(Type h) : h_(h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.release();
    }
    return *this;
  }

  Type get() const { return h_; }
  explicit operator bool() const { return h_ != Traits::kEmpty; }
  Type release() { return std::exchange(h_, Traits::kEmpty); }
  void reset() {
    if (h_ != Traits::kEmpty) Traits::Close(h_);
    h_ = Traits::kEmpty;
  }

 private:
  Type h_ = Traits::kEmpty;
};

}  // namespace vostrel::common
