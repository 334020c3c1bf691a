// A per-run bag of values that a command carries for its action: the values
// are keyed by a type, usually an empty private struct of the package that
// stores them, so no two packages can collide. A Context is immutable and
// cheap to copy; With gives a new one that also carries the value.
#pragma once

#include <any>
#include <memory>
#include <typeindex>
#include <utility>

namespace cmdline {

class Context {
 public:
  Context() = default;

  template <typename Key, typename T>
  Context With(T value) const {
    Context next;
    next.head_ = std::make_shared<const Node>(Node{std::type_index(typeid(Key)), std::any(std::move(value)), head_});
    return next;
  }

  // The value stored under Key most recently, or nullptr.
  template <typename Key, typename T>
  const T* Get() const {
    for (const Node* n = head_.get(); n != nullptr; n = n->next.get()) {
      if (n->key == std::type_index(typeid(Key))) return std::any_cast<T>(&n->value);
    }
    return nullptr;
  }

  bool Empty() const { return head_ == nullptr; }

 private:
  struct Node {
    std::type_index key;
    std::any value;
    std::shared_ptr<const Node> next;
  };
  std::shared_ptr<const Node> head_;
};

}  // namespace cmdline
