// registry/core/detail/node_keep_alive.h (internal, not installed)
//
// TNodeKeepAlive: holds a counted reference to a node for the length of a
// scope, so that an operation whose callbacks may release the node (a
// target deleting the key through its parent) never runs on freed memory.
// The node dies, if nobody else holds it, when the scope ends.
//
// A node nobody counts yet (reference count 0, e.g. one being built by a
// reader before it is filed) is left alone: taking and dropping the first
// reference would destroy it, and without a counted owner no callback can
// release it either.
#pragma once

#include "registry/core/generic_registry_key_imp.h"

namespace rarazurorov_detail {

class TNodeKeepAlive {
 public:
  explicit TNodeKeepAlive(TGenericRegistryKeyImp* node)
      : m_node(node && node->GetRefsCount() != 0 ? node : nullptr) {
    if (m_node) m_node->AddRef();
  }
  ~TNodeKeepAlive() {
    if (m_node) m_node->Release();
  }
  TNodeKeepAlive(const TNodeKeepAlive&) = delete;
  TNodeKeepAlive& operator=(const TNodeKeepAlive&) = delete;

 private:
  TGenericRegistryKeyImp* m_node;
};

}  // namespace rarazurorov_detail
