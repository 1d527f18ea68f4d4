/*
 * Numbers resources upward from 1 and destroys each one when its number is closed.
 */
#include "shell/resources.h"

namespace qvn::shell {

ResourceTable::Rid ResourceTable::add(std::unique_ptr<Resource> resource) {
  Rid rid = next_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

bool ResourceTable::close(Rid rid) { return resources_.erase(rid) > 0; }

}  // namespace qvn::shell
