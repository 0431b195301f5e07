// The common shape of an export on a session: look it up by its index and
// call one of its operations, or give the export's failure value when the
// index names no session.
#pragma once

#include <memory>
#include <utility>

template <class T, class R, class M, class... A>
R CallOn(const std::shared_ptr<T>& pSession, R failure, M method, A&&... args) {
    if (!pSession) return failure;
    return static_cast<R>(((*pSession).*method)(std::forward<A>(args)...));
}
