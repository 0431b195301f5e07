// The result rules of the calls into the sibling libraries. A rule is the
// policy of CTableLibUnit::Call: it answers the library's raw result
// (operator()) and the call that could not reach its entry (Missing()).
//
// Most rules are a success test over a failure action: the test names which
// results the library means as success, the action what a failure stores.
// Each unit adds its own actions (the player's 100 + code, the transport's
// mapped code, the audio library's code for the handle).
#pragma once

#include <cstdint>
#include <optional>

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"

namespace gafren {

enum : int32_t {
    LIB_RESULT_SUCCESS = 0,
    LIB_RESULT_FAILED = -1,
    LIB_LIBRARY_FAILED = -1,  // the libraries' own failure value where -1 is it
    LIB_LIBRARY_SUCCESS_ONE = 1,
};

// ---- failure actions: called with the raw result of a failed call ----

// The last error is left as it was.
struct LeaveErrorAlone {
    void operator()(int64_t) const {}
};

// The library's result is its error code and becomes the last error; with a
// name, "<name> failed,iError=<code>" is logged first.
struct ResultIsErrorCode {
    ResultIsErrorCode() = default;
    explicit ResultIsErrorCode(const char* pszLog) : pszLogName(pszLog) {}
    void operator()(int64_t nResult) const {
        if (pszLogName) WriteDebugLog("%s failed,iError=%d", pszLogName, static_cast<int32_t>(nResult));
        SetSDKLastError(static_cast<uint32_t>(nResult));
    }
    const char* pszLogName = nullptr;
};

// A fixed error number of ours; with a name, the failure line as above.
struct StoreError {
    explicit StoreError(int64_t nErr, const char* pszLog = nullptr) : nError(nErr), pszLogName(pszLog) {}
    void operator()(int64_t nResult) const {
        if (pszLogName) WriteDebugLog("%s failed,iError=%d", pszLogName, static_cast<int32_t>(nResult));
        SetSDKLastError(static_cast<uint32_t>(nError));
    }
    int64_t nError;
    const char* pszLogName;
};

// ---- success tests: 0 on success, the failure action and -1 otherwise ----

template <typename Fail>
struct SuccessRule {
    explicit SuccessRule(Fail f) : fail(f) {}
    int32_t Missing() const { return LIB_RESULT_FAILED; }
    int32_t Judge(bool bSuccess, int64_t nResult) const {
        if (bSuccess) return LIB_RESULT_SUCCESS;
        fail(nResult);
        return LIB_RESULT_FAILED;
    }
    Fail fail;
};

// Any non-zero result is success (the player's convention).
template <typename Fail = LeaveErrorAlone>
struct NonZeroIsSuccess : SuccessRule<Fail> {
    explicit NonZeroIsSuccess(Fail f = Fail()) : SuccessRule<Fail>(f) {}
    int32_t operator()(int64_t nResult) const { return this->Judge(nResult != 0, nResult); }
};

// Only 0 is success.
template <typename Fail = LeaveErrorAlone>
struct ZeroIsSuccess : SuccessRule<Fail> {
    explicit ZeroIsSuccess(Fail f = Fail()) : SuccessRule<Fail>(f) {}
    int32_t operator()(int64_t nResult) const { return this->Judge(nResult == 0, nResult); }
};

// Only exactly 1 is success.
template <typename Fail = LeaveErrorAlone>
struct OneIsSuccess : SuccessRule<Fail> {
    explicit OneIsSuccess(Fail f = Fail()) : SuccessRule<Fail>(f) {}
    int32_t operator()(int64_t nResult) const { return this->Judge(nResult == LIB_LIBRARY_SUCCESS_ONE, nResult); }
};

// Everything but -1 is success.
template <typename Fail = LeaveErrorAlone>
struct MinusOneIsFailure : SuccessRule<Fail> {
    explicit MinusOneIsFailure(Fail f = Fail()) : SuccessRule<Fail>(f) {}
    int32_t operator()(int64_t nResult) const { return this->Judge(nResult != LIB_LIBRARY_FAILED, nResult); }
};

// ---- rules that pass the library's value through ----

// A handle or count: passed through when it passes the test, else the
// failure action and -1. NonNegativeIsHandle: 0 and above are handles.
template <typename Fail = LeaveErrorAlone>
struct NonNegativeIsHandle {
    explicit NonNegativeIsHandle(Fail f = Fail()) : fail(f) {}
    int32_t Missing() const { return LIB_RESULT_FAILED; }
    int32_t operator()(int64_t nResult) const {
        if (nResult >= 0) return static_cast<int32_t>(nResult);
        fail(nResult);
        return LIB_RESULT_FAILED;
    }
    Fail fail;
};

// Every value but -1 is the library's handle or result, passed through.
template <typename Fail = LeaveErrorAlone>
struct MinusOneIsFailurePassOthers {
    explicit MinusOneIsFailurePassOthers(Fail f = Fail()) : fail(f) {}
    int32_t Missing() const { return LIB_RESULT_FAILED; }
    int32_t operator()(int64_t nResult) const {
        if (nResult != LIB_LIBRARY_FAILED) return static_cast<int32_t>(nResult);
        fail(nResult);
        return LIB_RESULT_FAILED;
    }
    Fail fail;
};

// The library's value as it is; Missing() answers the given fallback.
template <typename T>
struct ResultAsIs {
    explicit ResultAsIs(T fallback) : tFallback(fallback) {}
    T Missing() const { return tFallback; }
    T operator()(T tResult) const { return tResult; }
    T tFallback;
};

// An entry without a result: nothing to map.
struct NoResult {
    void Missing() const {}
    void operator()() const {}
};

// The raw result when the entry was reached, nothing when it was not; for
// wrappers whose own lines depend on the result. (The not-reached report is
// already made.)
template <typename T>
struct ResultIfReached {
    std::optional<T> Missing() const { return std::nullopt; }
    std::optional<T> operator()(T tResult) const { return tResult; }
};

}  // namespace gafren
