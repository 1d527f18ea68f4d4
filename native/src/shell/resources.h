// resources.h: numbered resources that plugins hand to the page (a request, a response body, an
// open file), closed by "plugin:resources|close" or when the page reloads. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

namespace qvn::shell {

class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  using Rid = std::uint32_t;

  Rid add(std::unique_ptr<Resource> resource);
  // The resource as T, or nullptr when the number is unknown or of another kind.
  template <typename T>
  T* get(Rid rid) const {
    auto it = resources_.find(rid);
    return it == resources_.end() ? nullptr : dynamic_cast<T*>(it->second.get());
  }
  bool close(Rid rid);
  void clear() { resources_.clear(); }
  std::size_t size() const { return resources_.size(); }

 private:
  Rid next_ = 1;
  std::map<Rid, std::unique_ptr<Resource>> resources_;
};

}  // namespace qvn::shell
