#pragma once
// synchronized(lock, fn): `fn` wrapped so that every call runs while holding
// `lock`. The database layer wraps each of its operations with the one
// process-wide database lock this way, so no operation can forget it.
//
//   std::recursive_mutex db_lock;
//   auto insert = synchronized(db_lock, [&](const Row& row) { return db.insert(row); });
//
// `lock` is held by reference and must outlive the wrapper; any type with
// lock() and unlock() will do (a recursive mutex lets wrapped functions call
// each other).

#include <functional>
#include <mutex>
#include <utility>

namespace tandril {

template <typename Lock, typename F>
auto synchronized(Lock& lock, F fn) {
    return [&lock, fn = std::move(fn)](auto&&... args) mutable -> decltype(auto) {
        std::lock_guard<Lock> guard(lock);
        return std::invoke(fn, std::forward<decltype(args)>(args)...);
    };
}

}  // namespace tandril
