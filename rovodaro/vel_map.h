// rovodaro/vel_map.h
//
// vel_map: the ordered map of the utility headers, a standard ordered map
// with a chosen ordering predicate. ttless<T> orders values by their
// Compare member (negative: before).
#pragma once

#include <map>


template <class T>
struct ttless {
  bool operator()(const T& a, const T& b) const noexcept { return a.Compare(b) < 0; }
};

template <class K, class V, class Less = ttless<K>>
using vel_map = std::map<K, V, Less>;
