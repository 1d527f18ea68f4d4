// state.h: the application's managed states, one value per type.
//
// The setup step registers `BackupState` and `OfflineStore`; commands look them up by type for the
// life of the process. Values never move once registered, so a pointer from `get` stays valid
// until the registry is destroyed. Registration and lookup happen on the main thread.
#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace qvn::shell {

class StateRegistry {
 public:
  // Registers `value` under its type. Returns false, keeping the first value, when that type is
  // registered already.
  template <typename T>
  bool manage(std::unique_ptr<T> value) {
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)));
    if (inserted) it->second = std::shared_ptr<T>(std::move(value));
    return inserted;
  }

  // Builds the value in place, for states that cannot move (a lock inside, for example).
  template <typename T, typename... Args>
  bool emplace(Args&&... args) {
    return manage(std::make_unique<T>(std::forward<Args>(args)...));
  }

  // The registered value of type T, or nullptr.
  template <typename T>
  T* get() const {
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace qvn::shell
