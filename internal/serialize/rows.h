// The rows of a list command: one per item of a service answer's list.
#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/json/value.h"

namespace vok::serialize {

// What a null item of a service's list becomes.
enum class NullItem {
  kSkipped,   // no row
  kEmptyRow,  // a row without keys, so the listing still counts every item sent
};

// One row per item of `list`, in the service's order; `one` turns an item
// (taken as `const T&` or `const T*`) into its row. No list (a null pointer
// or an absent list) gives no rows; the result is always a list. Each item
// is let go once its row is made, and the list at the end, so that a long
// listing holds its records or its rows, never both whole: the records are
// of no more use once they are rows.
template <class T, class Fn>
json::Value RowsOf(std::optional<std::vector<std::shared_ptr<T>>>* list, NullItem null_item, Fn one) {
  json::Value rows = json::Value::MakeArray();
  if (list == nullptr || !*list) return rows;
  rows.items().reserve((*list)->size());
  for (std::shared_ptr<T>& item : **list) {
    if (!item) {
      if (null_item == NullItem::kEmptyRow) rows.items().push_back(json::Value::MakeObject());
    } else if constexpr (std::is_invocable_v<Fn&, const T&>) {
      rows.items().push_back(one(*item));
    } else {
      rows.items().push_back(one(item.get()));
    }
    item.reset();
  }
  list->reset();
  return rows;
}

}  // namespace vok::serialize
