#pragma once
// A sequence that grows at its end and shrinks at its front, held in chunks that never move: a
// small first chunk, then chunks of one large page each. A sheet of 100,000 cells holds some 3 MB
// of them; in small pages every one of about 800 pages costs a fault of its own when first
// touched, which on a virtual machine costs more than the read's work on it.
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

#include "platform/memory.hpp"

namespace vornix::links {

template <class T>
class ChunkStore {
  static constexpr std::size_t floor_pow2(std::size_t n) {
    std::size_t p = 1;
    while (p * 2 <= n) p *= 2;
    return p;
  }

 public:
  // The first chunk: a small sheet touches only the pages its cells lie on.
  static constexpr std::size_t kFirst = floor_pow2((std::size_t{256} << 10) / sizeof(T));
  static constexpr std::size_t kLarge = floor_pow2(platform::kLargePage / sizeof(T));

  template <bool Const>
  class Iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const T*, T*>;
    using reference = std::conditional_t<Const, const T&, T&>;
    using Store = std::conditional_t<Const, const ChunkStore, ChunkStore>;

    Iterator() = default;
    Iterator(Store* store, std::size_t index) : store_(store), index_(index) {}
    operator Iterator<true>() const { return {store_, index_}; }  // NOLINT: as containers do

    reference operator*() const { return *store_->place(index_); }
    pointer operator->() const { return store_->place(index_); }
    reference operator[](difference_type n) const { return *store_->place(index_ + n); }
    Iterator& operator++() { return ++index_, *this; }
    Iterator operator++(int) { return {store_, index_++}; }
    Iterator& operator--() { return --index_, *this; }
    Iterator operator--(int) { return {store_, index_--}; }
    Iterator& operator+=(difference_type n) { return index_ += n, *this; }
    Iterator& operator-=(difference_type n) { return index_ -= n, *this; }
    friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
    friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
    friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const Iterator& a, const Iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.index_ <=> b.index_; }

   private:
    Store* store_ = nullptr;
    std::size_t index_ = 0;  // counted from the first item ever added
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;
  using value_type = T;

  ChunkStore() = default;
  ChunkStore(std::initializer_list<T> items) {
    for (const T& item : items) push_back(item);
  }
  ChunkStore(const ChunkStore& other) {
    for (const T& item : other) push_back(item);
  }
  ChunkStore(ChunkStore&& other) noexcept { swap(other); }
  ChunkStore& operator=(ChunkStore other) noexcept {
    swap(other);
    return *this;
  }
  ~ChunkStore() { clear(); }

  void swap(ChunkStore& other) noexcept {
    std::swap(first_, other.first_);
    std::swap(large_, other.large_);
    std::swap(head_, other.head_);
    std::swap(end_, other.end_);
  }

  std::size_t size() const { return end_ - head_; }
  bool empty() const { return end_ == head_; }
  iterator begin() { return {this, head_}; }
  iterator end() { return {this, end_}; }
  const_iterator begin() const { return {this, head_}; }
  const_iterator end() const { return {this, end_}; }
  T& operator[](std::size_t i) { return *place(head_ + i); }
  const T& operator[](std::size_t i) const { return *place(head_ + i); }
  T& front() { return *place(head_); }
  const T& front() const { return *place(head_); }
  T& back() { return *place(end_ - 1); }
  const T& back() const { return *place(end_ - 1); }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    T* item = new (room()) T(std::forward<Args>(args)...);
    ++end_;
    return *item;
  }
  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }

  // A chunk whose items are all gone is given back at once.
  void pop_front() {
    place(head_)->~T();
    ++head_;
    if (head_ == kFirst) {
      ::operator delete(first_);
      first_ = nullptr;
    } else if (head_ > kFirst && (head_ - kFirst) % kLarge == 0) {
      T*& chunk = large_[(head_ - kFirst) / kLarge - 1];
      platform::unmap_large(chunk);
      chunk = nullptr;
    }
  }

  void clear() {
    for (std::size_t i = head_; i < end_; ++i) place(i)->~T();
    ::operator delete(first_);
    for (T* chunk : large_) platform::unmap_large(chunk);
    first_ = nullptr;
    large_.clear();
    head_ = end_ = 0;
  }

  friend bool operator==(const ChunkStore& a, const ChunkStore& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!(a[i] == b[i])) return false;
    }
    return true;
  }

 private:
  T* place(std::size_t index) const {
    if (index < kFirst) return first_ + index;
    index -= kFirst;
    return large_[index / kLarge] + index % kLarge;
  }

  // Where the next item goes, its chunk taken when it is the first there.
  T* room() {
    if (end_ < kFirst) {
      if (!first_) first_ = static_cast<T*>(::operator new(kFirst * sizeof(T)));
      return first_ + end_;
    }
    const std::size_t index = end_ - kFirst, in_chunk = index % kLarge;
    if (in_chunk == 0) {
      large_.reserve(large_.size() + 1);
      void* chunk = platform::map_large();
      if (!chunk) throw std::bad_alloc();
      large_.push_back(static_cast<T*>(chunk));
    }
    T* at = large_[index / kLarge] + in_chunk;
    // Made present a step at a time: in one large page where the kernel gives one, else in one
    // call per step rather than a fault per small page.
    constexpr std::size_t kStep = kFirst;
    if (in_chunk % kStep == 0) platform::make_present(at, kStep * sizeof(T));
    return at;
  }

  T* first_ = nullptr;
  std::vector<T*> large_;
  std::size_t head_ = 0, end_ = 0;  // the items left lie at [head_, end_)
};

}  // namespace vornix::links
