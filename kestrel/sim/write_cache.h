// CWriteCache: the write cache of a simulated fake disk, the last sectors written to its disk
// area held in the controller's memory. A read of a sector it holds is answered from it, so
// the host reads back its last writes however the flash behind wrapped or dropped them; the
// oldest sector leaves when a write would make it hold more than its size.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <list>
#include <span>
#include <unordered_map>

namespace kestrel::sim {

class CWriteCache {
 public:
  explicit CWriteCache(std::uint64_t bytes) : sectors_(bytes / 512) {}

  void Write(std::uint64_t sector, std::span<const std::uint8_t> data) {
    if (sectors_ == 0) return;
    if (const auto it = where_.find(sector); it != where_.end()) {
      order_.erase(it->second);
      where_.erase(it);
    }
    Entry& e = order_.emplace_back();
    e.sector = sector;
    std::memcpy(e.data.data(), data.data(), e.data.size());
    where_[sector] = std::prev(order_.end());
    if (order_.size() > sectors_) {
      where_.erase(order_.front().sector);
      order_.pop_front();
    }
  }
  // Whether the cache holds `sector`; its bytes into `out` when it does.
  bool Read(std::uint64_t sector, std::span<std::uint8_t> out) const {
    const auto it = where_.find(sector);
    if (it == where_.end()) return false;
    std::memcpy(out.data(), it->second->data.data(), it->second->data.size());
    return true;
  }
  void Clear() {
    order_.clear();
    where_.clear();
  }

 private:
  struct Entry {
    std::uint64_t sector = 0;
    std::array<std::uint8_t, 512> data{};
  };
  const std::uint64_t sectors_;
  std::list<Entry> order_;  // oldest first
  std::unordered_map<std::uint64_t, std::list<Entry>::iterator> where_;
};

}  // namespace kestrel::sim
